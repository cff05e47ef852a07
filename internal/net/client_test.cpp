#include "internal/net/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace verdaline::net {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Long enough for a loaded machine to answer on loopback at once, short
// enough that a test waiting on a silent server ends soon.
constexpr std::chrono::milliseconds kShortLimit(300);

// A listening socket on 127.0.0.1 at a port the kernel picks, which accepts
// nothing itself: the kernel completes up to `backlog` + 1 connections.
class Listener {
 public:
  explicit Listener(int backlog = 16) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, backlog) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Fd() const { return fd_; }
  int Port() const { return port_; }
  /// Whether a connection is waiting to be accepted.
  bool Pending() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  std::string URL(std::string_view scheme, std::string_view path = "/") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Reads from `fd` until `done` holds for what arrived, the peer closes, or
// a few seconds pass.
std::string readUntil(int fd, const std::function<bool(const std::string&)>& done) {
  std::string got;
  char buf[4096];
  while (!done(got)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Whether `text` holds a whole request: its headers and the body its
// Content-Length announces.
bool wholeRequest(const std::string& text) {
  size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  size_t length = 0;
  if (size_t at = text.find("Content-Length: "); at != std::string::npos && at < end)
    length = std::stoul(text.substr(at + 16));
  return text.size() >= end + 4 + length;
}

// A loopback server that reads each connection's request and answers it
// with the same text, then closes; Stop() gives what it read, one request
// per connection, and counts a connection it had not accepted yet too.
class CannedServer {
 public:
  explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() { (void)Stop(); }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  int Port() const { return listener_.Port(); }
  std::string URL(std::string_view path = "/") const { return listener_.URL("http", path); }

  /// Stops the server; the requests it read.
  std::vector<std::string> Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      pollfd p{listener_.Fd(), POLLIN, 0};
      int ready = poll(&p, 1, 20);
      if (ready <= 0 && stop_) return;
      if (ready <= 0) continue;
      int conn = accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      requests_.push_back(readUntil(conn, wholeRequest));
      // A client that gave up early has closed: no SIGPIPE for that.
      (void)send(conn, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      shutdown(conn, SHUT_WR);
      readUntil(conn, [](const std::string&) { return false; });  // until the client closes
      close(conn);
    }
  }

  std::string answer_;
  Listener listener_;
  std::atomic<bool> stop_{false};
  std::vector<std::string> requests_;
  std::thread thread_;
};

Options withLimits(std::chrono::milliseconds connect, std::chrono::milliseconds read) {
  Options o;
  o.limits.connect = connect;
  o.limits.read = read;
  return o;
}

std::string answer(std::string_view status, std::string_view headers, std::string_view body) {
  return std::string("HTTP/1.1 ") + std::string(status) + "\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

TEST(FetchTest, SendsEachKindOfRequestAsHTTP11) {
  struct Case {
    std::string name;
    Request request;
    std::vector<std::string> want;  // the lines the request must hold, in order
    std::string body{};
  } cases[] = {
      {"get", Get(""), {"GET /token?a=1 HTTP/1.1", "Host: 127.0.0.1:", "Connection: close", "User-Agent: verdaline"}},
      {"form",
       PostForm("", {{"grant_type", "client_credentials"}, {"scope", "a/.default"}}),
       {"POST /token?a=1 HTTP/1.1", "Content-Type: application/x-www-form-urlencoded"},
       "grant_type=client_credentials&scope=a%2F.default"},
      {"json",
       PostJSON("", R"({"a":1})"),
       {"POST /token?a=1 HTTP/1.1", "Content-Type: application/json"},
       R"({"a":1})"},
      {"empty post", Request{Method::post, "", {}, "", ""}, {"POST /token?a=1 HTTP/1.1"}},
      {"headers",
       Request{Method::get, "", {{"Metadata-Flavor", "Google"}, {"User-Agent", "other"}}, "", ""},
       {"GET /token?a=1 HTTP/1.1", "Metadata-Flavor: Google", "User-Agent: other"}},
  };
  for (Case& c : cases) {
    CannedServer server(answer("200 OK", "Content-Type: text/plain\r\n", "fine"));
    c.request.url = server.URL("/token?a=1");
    base::Result<Response> r = Fetch(c.request, Options());
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.status().message();
    EXPECT_EQ(r->status, 200) << c.name;
    EXPECT_EQ(r->body, "fine") << c.name;
    EXPECT_EQ(r->Find("content-type"), "text/plain") << c.name;
    std::vector<std::string> got = server.Stop();
    ASSERT_EQ(got.size(), 1u) << c.name;
    size_t at = 0;
    for (const std::string& line : c.want) {
      size_t found = got[0].find(line, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": no \"" << line << "\" in order in\n" << got[0];
      if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(got[0].substr(got[0].find("\r\n\r\n") + 4), c.body) << c.name;
    if (c.request.method == Method::post) {
      EXPECT_THAT(got[0], HasSubstr("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n")) << c.name;
    }
    if (c.name == "headers") {
      EXPECT_THAT(got[0], Not(HasSubstr("User-Agent: verdaline")));
    }
  }
}

TEST(FetchTest, ReturnsEveryAnswerButARedirectWithinTheBounds) {
  Options small;
  small.limits.maxHeaderBytes = 200;
  small.limits.maxBodyBytes = 10;
  struct Case {
    std::string name, answer;
    int status;
    std::string body, error;  // error: a text the failure holds; empty for success
  } cases[] = {
      {"ok", answer("200 OK", "", "0123456789"), 200, "0123456789", ""},
      {"oauth error", answer("400 Bad Request", "", R"({"e":"x"})"), 400, R"({"e":"x"})", ""},
      {"too long", answer("200 OK", "", "0123456789a"), 0, "", "body is longer than 10 bytes"},
      {"announced too long", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc", 0, "",
       "body is longer than 10 bytes"},
      {"not found", answer("404 Not Found", "", "gone"), 404, "gone", ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n", 200,
       "abcdefg", ""},
      {"chunked too long",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nabcdefgh\r\n8\r\nabcdefgh\r\n0\r\n\r\n", 0, "",
       "body is longer than 10 bytes"},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nabc", 200, "abc", ""},
      {"until close too long", "HTTP/1.1 200 OK\r\n\r\n0123456789a", 0, "", "body is longer than 10 bytes"},
      {"headers too long", answer("200 OK", "X-Pad: " + std::string(200, 'x') + "\r\n", ""), 0, "",
       "headers are longer than 200 bytes"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0, "", "the connection ended before"},
      {"no HTTP", "SSH-2.0-OpenSSH_9.2\r\n", 0, "", "reading the answer: "},
      {"redirect elsewhere", answer("302 Found", "Location: https://elsewhere.example:8443/a?token=x\r\n", ""), 0, "",
       "the answer is a redirect (302) to elsewhere.example:8443, which is not followed"},
      {"redirect here", answer("301 Moved Permanently", "Location: /other\r\n", ""), 0, "",
       "the answer is a redirect (301) to 127.0.0.1:"},
      {"307", answer("307 Temporary Redirect", "Location: http://127.0.0.1:1/\r\n", ""), 0, "",
       "redirect (307) to 127.0.0.1:1,"},
      {"304 without location", answer("304 Not Modified", "", ""), 304, "", ""},
  };
  for (const Case& c : cases) {
    CannedServer server(c.answer);
    base::Result<Response> r = Fetch(Get(server.URL("/path")), small);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.status().message();
      EXPECT_EQ(r->status, c.status) << c.name;
      EXPECT_EQ(r->body, c.body) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name << ": " << (r.ok() ? std::to_string(r->status) + " " + r->body : "");
      EXPECT_THAT(r.status().message(), StartsWith("GET http://127.0.0.1:" + std::to_string(server.Port()) + "/path: "))
          << c.name;
      EXPECT_THAT(r.status().message(), HasSubstr(c.error)) << c.name;
      EXPECT_THAT(r.status().message(), Not(HasSubstr("token=x"))) << c.name;
    }
    EXPECT_EQ(server.Stop().size(), 1u) << c.name << ": a redirect is never followed";
  }
}

TEST(FetchTest, AFailureNamesTheHostAndNeverTheQueryHeadersOrBody) {
  CannedServer server(answer("302 Found", "Location: https://elsewhere.example/\r\n", ""));
  Request r = PostForm(server.URL("/token?secret=q-s3cret"), {{"client_secret", "f-s3cret"}});
  r.headers = {{"Authorization", "Bearer h-s3cret"}};
  base::Result<Response> got = Fetch(r, Options());
  ASSERT_FALSE(got.ok());
  const std::string m = got.status().message();
  EXPECT_THAT(m, StartsWith("POST http://127.0.0.1:" + std::to_string(server.Port()) + "/token: "));
  EXPECT_EQ(m.find('\n'), std::string::npos) << m;
  for (const char* secret : {"s3cret", "client_secret", "Bearer"}) EXPECT_THAT(m, Not(HasSubstr(secret)));
}

TEST(FetchTest, GoesThroughTheHTTPProxyUnlessNoProxyNamesTheHost) {
  struct Case {
    std::string noProxy;
    bool proxied;
  } cases[] = {
      {"", true}, {"localhost,example.test", true}, {"127.0.0.1", false}, {"127.0.0.0/8", false}, {"*", false}};
  for (const Case& c : cases) {
    CannedServer origin(answer("200 OK", "", "from the origin"));
    CannedServer proxy(answer("200 OK", "", "from the proxy"));
    Options o;
    o.proxies.http = {"HTTP_PROXY", "http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(proxy.Port())};
    o.proxies.https = {"HTTPS_PROXY", "http://127.0.0.1:1"};  // for https:// only
    o.proxies.noProxy = c.noProxy;
    base::Result<Response> r = Fetch(Get(origin.URL("/v1/token")), o);
    ASSERT_TRUE(r.ok()) << c.noProxy << ": " << r.status().message();
    EXPECT_EQ(r->body, c.proxied ? "from the proxy" : "from the origin") << c.noProxy;
    std::vector<std::string> atProxy = proxy.Stop(), atOrigin = origin.Stop();
    ASSERT_EQ(atProxy.size(), c.proxied ? 1u : 0u) << c.noProxy;
    ASSERT_EQ(atOrigin.size(), c.proxied ? 0u : 1u) << c.noProxy;
    if (c.proxied) {
      // The whole URL, and the proxy's credentials: "us@er:p:ss".
      EXPECT_THAT(atProxy[0],
                  AllOf(StartsWith("GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/v1/token HTTP/1.1\r\n"),
                        HasSubstr("Proxy-Authorization: Basic dXNAZXI6cDpzcw==\r\n")));
    } else {
      EXPECT_THAT(atOrigin[0], AllOf(StartsWith("GET /v1/token HTTP/1.1\r\n"), Not(HasSubstr("Proxy-"))));
    }
  }
}

TEST(FetchTest, ARefusedConnectionNamesTheHostAndPort) {
  int port = Listener().Port();  // closed again at once
  base::Result<Response> r = Fetch(Get("http://127.0.0.1:" + std::to_string(port) + "/x"), Options());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "GET http://127.0.0.1:" + std::to_string(port) + "/x: cannot connect to 127.0.0.1:" +
                                      std::to_string(port) + ": connection refused");
}

TEST(FetchTest, AServerThatNeverAnswersMeetsTheReadTimeLimit) {
  Listener silent;
  base::Result<Response> r = Fetch(Get(silent.URL("http")), withLimits(std::chrono::seconds(10), kShortLimit));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.status().message(), HasSubstr("no whole answer within the read time limit of 300ms"));
}

TEST(FetchTest, ATLSServerThatNeverAnswersMeetsTheConnectTimeLimit) {
  if (access(std::string(kSystemCABundle).c_str(), R_OK) != 0) GTEST_SKIP() << "no " << kSystemCABundle << " here";
  Listener silent;
  base::Result<Response> r = Fetch(Get(silent.URL("https")), withLimits(kShortLimit, std::chrono::seconds(10)));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.status().message(), HasSubstr("TLS handshake with 127.0.0.1:" + std::to_string(silent.Port()) +
                                              " failed: no answer within the connect time limit of 300ms"));
}

TEST(FetchTest, AConnectionThatIsNeverMadeMeetsTheConnectTimeLimit) {
  // With its backlog full, the listener's kernel drops further SYNs, so a
  // connect waits as it waits for a host that does not answer.
  Listener full(0);
  int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(full.Port()));
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  base::Result<Response> r = Fetch(Get(full.URL("http")), withLimits(kShortLimit, std::chrono::seconds(10)));
  close(filler);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.status().message(), HasSubstr("cannot connect to 127.0.0.1:" + std::to_string(full.Port()) +
                                              ": no connection within the connect time limit of 300ms"));
}

TEST(FetchTest, RefusesWhatItCannotSendBeforeConnecting) {
  Listener never;  // nothing may reach it
  struct Case {
    std::string name;
    Request request;
    std::string want;
  } cases[] = {
      {"url", Get("ftp://127.0.0.1/"), "GET: the URL's scheme is neither http nor https"},
      {"no name", Request{Method::get, never.URL("http"), {{"", "x"}}, "", ""}, "a header without a name"},
      {"bad name", Request{Method::get, never.URL("http"), {{"X Y", "x"}}, "", ""}, "has a character"},
      {"line break", Request{Method::post, never.URL("http"), {{"Authorization", "a\r\nX-Evil: 1"}}, "", ""},
       "the value of the header Authorization has a line break"},
      {"own header", Request{Method::get, never.URL("http"), {{"Content-Length", "5"}}, "", ""},
       "the header Content-Length is the client's own"},
      {"host", Request{Method::get, never.URL("http"), {{"host", "elsewhere"}}, "", ""},
       "the header host is the client's own"},
  };
  for (const Case& c : cases) {
    base::Result<Response> r = Fetch(c.request, Options());
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_THAT(r.status().message(), HasSubstr(c.want)) << c.name;
    EXPECT_THAT(r.status().message(), Not(HasSubstr("X-Evil"))) << c.name;
  }
  EXPECT_FALSE(never.Pending()) << "a request reached the server";
}

TEST(FetchTest, AnUnreadableCABundleFailsBeforeConnecting) {
  Listener never;
  Options o;
  o.caBundle = "/nonexistent/ca.pem";
  base::Result<Response> r = Fetch(Get(never.URL("https")), o);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.status().message(),
              HasSubstr(": cannot read the CA bundle: open /nonexistent/ca.pem: no such file or directory"));
  EXPECT_FALSE(never.Pending()) << "a connection reached the server";
}

TEST(OptionsFromEnvironmentTest, TakesTheCABundleAndTheProxies) {
  std::map<std::string, std::string> vars = {{"SSL_CERT_FILE", "/ca.pem"}, {"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "x"}};
  Getenv getenv = [&vars](std::string_view n) -> std::optional<std::string> {
    auto it = vars.find(std::string(n));
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  Options o = OptionsFromEnvironment(getenv);
  EXPECT_EQ(o.caBundle, "/ca.pem");
  EXPECT_EQ(o.proxies.https.value, "p:1");
  EXPECT_EQ(o.proxies.noProxy, "x");
  vars.clear();
  EXPECT_EQ(OptionsFromEnvironment(getenv).caBundle, kSystemCABundle);
  vars["SSL_CERT_FILE"] = "";
  EXPECT_EQ(OptionsFromEnvironment(getenv).caBundle, kSystemCABundle);
}

}  // namespace
}  // namespace verdaline::net
