// The one source that includes Boost.Beast and Boost.Asio, whose headers
// take most of its compile time: keep them out of every other file.
#include "internal/net/client.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "internal/base/ascii.h"
#include "internal/base/base64.h"
#include "internal/base/file.h"

namespace verdaline::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using base::Result;
using base::Status;

constexpr std::string_view kUserAgent = "verdaline";

// libssl reads no configuration file, as libcrypto reads none (aws/sigv4.cpp):
// one could make it load a provider module, which a static program cannot.
void initSSL() {
  static const bool done = OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  (void)done;
}

// An error's text, starting with a lower-case letter as every message does.
std::string text(const beast::error_code& ec) {
  std::string s = ec.message();
  if (!s.empty()) s[0] = base::AsciiLower(s.substr(0, 1))[0];
  return s;
}

// "10s", or "300ms" for a limit that is no whole number of seconds.
std::string limitText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// The handler of every operation: it keeps the error. One type for all of
// them, so that each composed operation is compiled once per stream type.
struct Done {
  beast::error_code* out;
  void operator()(beast::error_code ec, std::size_t = 0) const { *out = ec; }
  void operator()(beast::error_code ec, const tcp::endpoint&) const { *out = ec; }
};

// Starts the operation `start` with a Done handler, and runs the I/O
// context until it has completed; the operation's error.
template <class Start>
beast::error_code complete(asio::io_context& ioc, Start&& start) {
  beast::error_code result;
  std::forward<Start>(start)(Done{&result});
  ioc.restart();
  ioc.run();
  return result;
}

// A token of RFC 9110: the characters a header's name may have.
bool tokenChar(char c) {
  return base::IsAsciiAlnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The reason a caller's header cannot be sent, or nullopt. The client sets
// the headers that frame the message itself.
std::optional<std::string> badHeader(const Header& h) {
  if (h.name.empty()) return "a header without a name";
  for (char c : h.name) {
    if (!tokenChar(c)) return fmt::format("the header name \"{}\" has a character a name cannot have", h.name);
  }
  for (std::string_view own : {"host", "content-length", "transfer-encoding", "connection", "content-type"}) {
    if (base::AsciiLower(h.name) == own) return fmt::format("the header {} is the client's own", h.name);
  }
  for (char c : h.value) {
    if (c == '\r' || c == '\n' || c == '\0') return fmt::format("the value of the header {} has a line break", h.name);
  }
  return std::nullopt;
}

// "Basic ..." for the user information of a proxy's URL.
std::string proxyAuthorization(const URL& proxy) {
  size_t colon = proxy.userinfo.find(':');
  std::string user = PercentDecode(std::string_view(proxy.userinfo).substr(0, colon));
  std::string password = colon == std::string::npos ? "" : PercentDecode(proxy.userinfo.substr(colon + 1));
  return "Basic " + base::EncodeBase64(user + ":" + password);
}

using OwnedBIO = std::unique_ptr<BIO, decltype(&BIO_free)>;

// A read-only BIO over `pem`, which must outlive it; null where libcrypto has no memory.
OwnedBIO memoryBIO(const std::string& pem) {
  return OwnedBIO(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
}

// Adds every certificate of the PEM text `pem` to the context's store; `what`
// names the text in a failure.
Status loadCAs(asio::ssl::context& ctx, const std::string& pem, std::string_view what) {
  OwnedBIO bio = memoryBIO(pem);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx.native_handle());
  int count = 0;
  while (bio) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    if (X509_STORE_add_cert(store, cert) == 1) ++count;
    X509_free(cert);
  }
  // The read that ended the loop left "no start line" in the error queue.
  ERR_clear_error();
  if (count == 0) return Status::Error(fmt::format("{} holds no certificate", what));
  return Status();
}

// The CAs of the options: their PEM text, else their bundle file.
Status loadCAs(asio::ssl::context& ctx, const Options& o) {
  if (!o.caPEM.empty()) return loadCAs(ctx, o.caPEM, "the certificate authority data");
  Result<std::string> pem = base::ReadFile(o.caBundle);
  if (!pem.ok()) return Status::Error("cannot read the CA bundle: " + pem.status().message());
  return loadCAs(ctx, *pem, fmt::format("the CA bundle {}", o.caBundle));
}

// The client certificate, any chain after it, and its key. A failure never
// shows the text, which holds the key.
Status loadClientCertificate(asio::ssl::context& ctx, const ClientCertificate& c) {
  SSL_CTX* native = ctx.native_handle();
  OwnedBIO certs = memoryBIO(c.certificatePEM);
  X509* leaf = certs ? PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr) : nullptr;
  const bool used = leaf != nullptr && SSL_CTX_use_certificate(native, leaf) == 1;
  X509_free(leaf);
  if (!used) {
    ERR_clear_error();
    return Status::Error("the client certificate is no PEM certificate");
  }
  while (X509* more = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr)) {
    if (SSL_CTX_add0_chain_cert(native, more) != 1) X509_free(more);
  }
  OwnedBIO keyText = memoryBIO(c.keyPEM);
  EVP_PKEY* key = keyText ? PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr) : nullptr;
  // libssl refuses a key that is not the certificate's as it takes it.
  const bool matches = key != nullptr && SSL_CTX_use_PrivateKey(native, key) == 1 && SSL_CTX_check_private_key(native) == 1;
  const bool read = key != nullptr;
  EVP_PKEY_free(key);
  ERR_clear_error();
  if (!read) return Status::Error("the client certificate's key is no PEM private key");
  if (!matches) return Status::Error("the client certificate's key is not the key of the certificate");
  return Status();
}

// One request on one connection: to the host, or to the proxy.
class Exchange {
 public:
  Exchange(const Request& request, const URL& url, const std::optional<URL>& proxy, const ProxySettings& proxies,
           const Options& options)
      : request_(request), url_(url), proxy_(proxy), options_(options) {
    if (proxy_) proxyName_ = url.https() ? proxies.https.name : proxies.http.name;
  }

  Result<Response> Run();

 private:
  Status connect(Clock::time_point deadline);
  Status tunnel(Clock::time_point deadline);
  Status handshake(beast::ssl_stream<beast::tcp_stream>& tls, Clock::time_point deadline);
  template <class Stream>
  Result<Response> exchange(Stream& stream);
  http::request<http::string_body> message() const;
  // The failure of a step that ended with `ec`; a timeout names the connect
  // time limit while `connecting`, else the read time limit.
  Status timeoutOr(const beast::error_code& ec, bool connecting, const std::string& what) const;
  // What the connection goes to, for messages: "host:port" or "the proxy (HTTPS_PROXY) host:port".
  std::string peer() const;

  const Request& request_;
  const URL& url_;
  const std::optional<URL>& proxy_;
  const Options& options_;
  std::string proxyName_;
  asio::io_context ioc_{1};
  beast::tcp_stream tcp_{ioc_};
  beast::flat_buffer buffer_;
};

std::string Exchange::peer() const {
  if (!proxy_) return url_.hostPort();
  return fmt::format("the proxy ({}) {}", proxyName_, proxy_->hostPort());
}

Status Exchange::timeoutOr(const beast::error_code& ec, bool connecting, const std::string& what) const {
  if (ec == beast::error::timeout)
    return Status::Error(fmt::format("{}: no answer within the {} time limit of {}", what,
                                     connecting ? "connect" : "read",
                                     limitText(connecting ? options_.limits.connect : options_.limits.read)));
  return Status::Error(fmt::format("{}: {}", what, text(ec)));
}

Status Exchange::connect(Clock::time_point deadline) {
  const URL& to = proxy_ ? *proxy_ : url_;
  tcp::resolver resolver(ioc_);
  beast::error_code ec;
  tcp::resolver::results_type addresses =
      resolver.resolve(to.host, std::to_string(to.port), tcp::resolver::numeric_service, ec);
  if (ec) return Status::Error(fmt::format("cannot look up {}: {}", proxy_ ? peer() : to.host, text(ec)));
  if (Clock::now() >= deadline)
    return Status::Error(fmt::format("cannot look up {}: no answer within the connect time limit of {}",
                                     proxy_ ? peer() : to.host, limitText(options_.limits.connect)));
  tcp_.expires_at(deadline);
  ec = complete(ioc_, [&](Done handler) { tcp_.async_connect(addresses, handler); });
  if (ec == beast::error::timeout)
    return Status::Error(fmt::format("cannot connect to {}: no connection within the connect time limit of {}", peer(),
                                     limitText(options_.limits.connect)));
  if (ec) return Status::Error(fmt::format("cannot connect to {}: {}", peer(), text(ec)));
  tcp_.socket().set_option(tcp::no_delay(true), ec);
  return Status();
}

Status Exchange::tunnel(Clock::time_point deadline) {
  // The same body types as the request's own, so that the operations are
  // compiled once for both.
  http::request<http::string_body> req{http::verb::connect, url_.hostPort(), 11};
  req.set(http::field::host, url_.hostPort());
  req.set(http::field::user_agent, kUserAgent);
  if (!proxy_->userinfo.empty()) req.set(http::field::proxy_authorization, proxyAuthorization(*proxy_));
  const std::string what = fmt::format("the tunnel through {}", peer());
  tcp_.expires_at(deadline);
  beast::error_code ec = complete(ioc_, [&](Done handler) { http::async_write(tcp_, req, handler); });
  if (ec) return timeoutOr(ec, true, what);
  http::response_parser<http::string_body> parser;
  parser.skip(true);  // the answer to CONNECT has no body: the tunnel follows
  parser.header_limit(static_cast<std::uint32_t>(options_.limits.maxHeaderBytes));
  ec = complete(ioc_, [&](Done handler) { http::async_read(tcp_, buffer_, parser, handler); });
  if (ec) return timeoutOr(ec, true, what);
  unsigned status = parser.get().result_int();
  if (status < 200 || status > 299)
    return Status::Error(fmt::format("{} to {}: the proxy answered {}", what, url_.hostPort(), status));
  if (buffer_.size() != 0) return Status::Error(what + ": the proxy sent data before the TLS handshake");
  return Status();
}

Status Exchange::handshake(beast::ssl_stream<beast::tcp_stream>& tls, Clock::time_point deadline) {
  SSL* ssl = tls.native_handle();
  const bool address = url_.hostIsAddress();
  if (options_.skipVerify) {
    if (!address && SSL_set_tlsext_host_name(ssl, url_.host.c_str()) != 1)
      return Status::Error(fmt::format("cannot name {} in the TLS handshake", url_.hostPort()));
  } else if (address ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url_.host.c_str()) != 1
              : SSL_set_tlsext_host_name(ssl, url_.host.c_str()) != 1 || SSL_set1_host(ssl, url_.host.c_str()) != 1)
    return Status::Error(fmt::format("cannot check the certificate of {} against its name", url_.hostPort()));
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  beast::get_lowest_layer(tls).expires_at(deadline);
  beast::error_code ec =
      complete(ioc_, [&](Done handler) { tls.async_handshake(asio::ssl::stream_base::client, handler); });
  if (!ec) return Status();
  const std::string what = fmt::format("TLS handshake with {}", url_.hostPort());
  if (long verify = SSL_get_verify_result(ssl); !options_.skipVerify && verify != X509_V_OK)
    return Status::Error(
        fmt::format("{}: the server's certificate is refused: {}", what, X509_verify_cert_error_string(verify)));
  return timeoutOr(ec, true, what + " failed");
}

http::request<http::string_body> Exchange::message() const {
  const http::verb verb = request_.method == Method::post ? http::verb::post : http::verb::get;
  // Through a proxy, a plain-HTTP request names its whole URL.
  const std::string target =
      proxy_ && !url_.https() ? fmt::format("http://{}{}", url_.authority(), url_.target) : url_.target;
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, url_.authority());
  req.set(http::field::connection, "close");
  bool agent = false;
  for (const Header& h : request_.headers) {
    req.insert(h.name, h.value);
    agent = agent || base::AsciiLower(h.name) == "user-agent";
  }
  if (!agent) req.set(http::field::user_agent, kUserAgent);
  if (proxy_ && !url_.https() && !proxy_->userinfo.empty())
    req.set(http::field::proxy_authorization, proxyAuthorization(*proxy_));
  if (!request_.contentType.empty()) req.set(http::field::content_type, request_.contentType);
  req.body() = request_.body;
  req.prepare_payload();
  return req;
}

template <class Stream>
Result<Response> Exchange::exchange(Stream& stream) {
  const Limits& limits = options_.limits;
  http::request<http::string_body> req = message();
  beast::get_lowest_layer(stream).expires_after(limits.read);
  beast::error_code ec = complete(ioc_, [&](Done handler) { http::async_write(stream, req, handler); });
  if (ec) return timeoutOr(ec, false, "sending the request");
  http::response_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
  parser.body_limit(static_cast<std::uint64_t>(limits.maxBodyBytes));
  // The header first, and its Content-Length checked before the body is
  // read: Beast 1.74 skips its own check when body bytes come in the same
  // read as the header's end, and would then take the body whatever its length.
  ec = complete(ioc_, [&](Done handler) { http::async_read_header(stream, buffer_, parser, handler); });
  if (!ec && parser.content_length().value_or(0) > limits.maxBodyBytes) ec = http::error::body_limit;
  if (!ec && !parser.is_done())
    ec = complete(ioc_, [&](Done handler) { http::async_read(stream, buffer_, parser, handler); });
  if (ec == http::error::header_limit)
    return Status::Error(fmt::format("the answer's headers are longer than {} bytes", limits.maxHeaderBytes));
  if (ec == http::error::body_limit)
    return Status::Error(fmt::format("the answer's body is longer than {} bytes", limits.maxBodyBytes));
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == asio::ssl::error::stream_truncated)
    return Status::Error("the connection ended before the whole answer had come");
  if (ec == beast::error::timeout)
    return Status::Error(fmt::format("no whole answer within the read time limit of {}", limitText(limits.read)));
  if (ec) return Status::Error("reading the answer: " + text(ec));
  http::response<http::string_body> res = parser.release();
  Response out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& field : res) out.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  out.body = std::move(res.body());
  return out;
}

Result<Response> Exchange::Run() {
  // The CAs first: a bundle that cannot be read fails before anything is sent.
  std::optional<asio::ssl::context> ctx;
  if (url_.https()) {
    initSSL();
    ctx.emplace(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    if (options_.skipVerify) {
      ctx->set_verify_mode(asio::ssl::verify_none);
    } else {
      if (Status s = loadCAs(*ctx, options_); !s.ok()) return s;
      ctx->set_verify_mode(asio::ssl::verify_peer);
    }
    if (!options_.client.certificatePEM.empty()) {
      if (Status s = loadClientCertificate(*ctx, options_.client); !s.ok()) return s;
    }
  }
  const Clock::time_point connectBy = Clock::now() + options_.limits.connect;
  if (Status s = connect(connectBy); !s.ok()) return s;
  if (!ctx) return exchange(tcp_);
  if (proxy_) {
    if (Status s = tunnel(connectBy); !s.ok()) return s;
  }
  beast::ssl_stream<beast::tcp_stream> tls(std::move(tcp_), *ctx);
  if (Status s = handshake(tls, connectBy); !s.ok()) return s;
  return exchange(tls);
}

// A redirect is refused, naming only the host it points to.
Status redirect(const Response& r, const URL& from) {
  std::optional<std::string> location = r.Find("Location");
  Result<URL> to = ParseURL(*location);
  std::string where = to.ok() ? to->authority() : from.authority();
  return Status::Error(fmt::format("the answer is a redirect ({}) to {}, which is not followed", r.status, where));
}

Result<Response> fetch(const Request& request, const URL& url, const Options& options) {
  for (const Header& h : request.headers) {
    if (std::optional<std::string> why = badHeader(h)) return Status::Error(*why);
  }
  Result<std::optional<URL>> proxy = ProxyFor(url, options.proxies);
  if (!proxy.ok()) return proxy.status();
  Exchange exchange(request, url, *proxy, options.proxies, options);
  Result<Response> r = exchange.Run();
  if (r.ok() && r->status >= 300 && r->status <= 399 && r->Find("Location")) return redirect(*r, url);
  return r;
}

}  // namespace

Request Get(std::string url) { return {Method::get, std::move(url), {}, {}, {}}; }

Request PostForm(std::string url, const std::vector<FormField>& fields) {
  return {Method::post, std::move(url), {}, "application/x-www-form-urlencoded", FormEncode(fields)};
}

Request PostJSON(std::string url, std::string json) {
  return {Method::post, std::move(url), {}, "application/json", std::move(json)};
}

std::optional<std::string> Response::Find(std::string_view name) const {
  const std::string want = base::AsciiLower(name);
  for (const Header& h : headers) {
    if (base::AsciiLower(h.name) == want) return h.value;
  }
  return std::nullopt;
}

Options OptionsFromEnvironment(const Getenv& getenv) {
  Options o;
  if (std::optional<std::string> file = getenv("SSL_CERT_FILE"); file && !file->empty()) o.caBundle = *file;
  o.proxies = ProxiesFromEnvironment(getenv);
  return o;
}

Result<Response> Fetch(const Request& request, const Options& options) {
  const char* method = request.method == Method::post ? "POST" : "GET";
  Result<URL> url = ParseURL(request.url);
  if (!url.ok()) return Status::Error(fmt::format("{}: {}", method, url.status().message()));
  Result<Response> r = Status::Error("no answer");
  try {
    r = fetch(request, *url, options);
  } catch (const std::exception& e) {
    r = Status::Error(std::string("unexpected failure: ") + e.what());
  }
  if (!r.ok()) return Status::Error(fmt::format("{} {}: {}", method, url->display(), r.status().message()));
  return r;
}

}  // namespace verdaline::net
