#include "internal/net/url.h"

#include <arpa/inet.h>

#include <charconv>

#include <fmt/format.h>

#include "internal/base/ascii.h"

namespace verdaline::net {

namespace {

using base::Result;
using base::Status;

uint16_t defaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Bytes that never appear unencoded in a URL: controls, space, non-ASCII.
bool printable(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f) return false;
  }
  return true;
}

bool hostNameChar(char c) { return base::IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_'; }

bool isIPv4(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

bool isIPv6(const std::string& host) {
  in6_addr a{};
  return inet_pton(AF_INET6, host.c_str(), &a) == 1;
}

// Takes the host and port of `authority` (user information removed) into `url`.
Status parseHostPort(std::string_view authority, URL& url) {
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Status::Error("the URL's IPv6 address has no closing \"]\"");
    url.host = base::AsciiLower(authority.substr(1, close - 1));
    if (!isIPv6(url.host)) return Status::Error("the URL's bracketed host is no IPv6 address");
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return Status::Error("the URL has text after its IPv6 address");
    if (!rest.empty()) port = rest.substr(1);
  } else {
    size_t colon = authority.find(':');
    url.host = base::AsciiLower(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    for (char c : url.host) {
      if (!hostNameChar(c))
        return Status::Error("the URL's host name has a character other than letters, digits, \"-\", \".\" and \"_\"");
    }
  }
  if (url.host.empty()) return Status::Error("the URL has no host");
  url.port = defaultPort(url.scheme);
  if (port.empty()) return Status();
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (!base::justNumbers(port) || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
    return Status::Error("the URL's port is not a number from 1 to 65535");
  url.port = static_cast<uint16_t>(value);
  return Status();
}

int hexValue(char c) {
  if (base::IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool URL::hostIsAddress() const { return isIPv4(host) || isIPv6(host); }

std::string URL::hostPort() const {
  return fmt::format("{}:{}", host.find(':') != std::string::npos ? "[" + host + "]" : host, port);
}

std::string URL::authority() const {
  std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port == defaultPort(scheme) ? name : fmt::format("{}:{}", name, port);
}

std::string URL::display() const {
  return fmt::format("{}://{}{}", scheme, authority(), std::string_view(target).substr(0, target.find('?')));
}

Result<URL> ParseURL(std::string_view text) {
  if (!printable(text)) return Status::Error("the URL holds a space, a control character or a non-ASCII byte");
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return Status::Error("the URL has no scheme (http:// or https://)");
  URL url;
  url.scheme = base::AsciiLower(text.substr(0, sep));
  if (url.scheme != "http" && url.scheme != "https") return Status::Error("the URL's scheme is neither http nor https");
  std::string_view rest = text.substr(sep + 3);
  rest = rest.substr(0, rest.find('#'));
  size_t targetAt = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, targetAt);
  std::string_view target = targetAt == std::string_view::npos ? std::string_view() : rest.substr(targetAt);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  if (Status s = parseHostPort(authority, url); !s.ok()) return s;
  if (target.empty() || target.front() == '?') url.target.push_back('/');
  url.target += target;
  return url;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace verdaline::net
