#include "internal/net/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "internal/base/ascii.h"

namespace verdaline::net {

namespace {

using base::Result;
using base::Status;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The first of `names` that is set to something other than "".
ProxyVariable firstSet(const Getenv& getenv, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    std::optional<std::string> value = getenv(name);
    if (value && !value->empty()) return {std::string(name), std::move(*value)};
  }
  return {};
}

bool equalFold(std::string_view a, std::string_view b) { return base::AsciiLower(a) == base::AsciiLower(b); }

// A host name against one entry, each without a trailing dot.
bool nameMatches(std::string_view name, std::string_view entry) {
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty() || entry.size() > name.size()) return false;
  if (entry.size() == name.size()) return equalFold(entry, name);
  return name[name.size() - entry.size() - 1] == '.' && equalFold(name.substr(name.size() - entry.size()), entry);
}

// The address `text` of family `family` (AF_INET or AF_INET6) in `out`.
bool parseAddress(int family, std::string_view text, std::array<unsigned char, 16>& out) {
  if (text.size() >= 64) return false;
  char buf[64];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return inet_pton(family, buf, out.data()) == 1;
}

// An IP address against one entry, an address or a network "address/bits".
bool addressMatches(int family, const std::array<unsigned char, 16>& host, std::string_view entry) {
  const unsigned width = family == AF_INET ? 32 : 128;
  unsigned bits = width;
  if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
    std::string_view digits = entry.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (!base::justNumbers(digits) || ec != std::errc() || bits > width) return false;
    entry = entry.substr(0, slash);
  }
  std::array<unsigned char, 16> network{};
  if (!parseAddress(family, entry, network)) return false;
  for (unsigned i = 0; i < bits; ++i) {
    unsigned mask = 0x80u >> (i % 8);
    if ((host[i / 8] & mask) != (network[i / 8] & mask)) return false;
  }
  return true;
}

Result<URL> parseProxy(const ProxyVariable& v) {
  std::string text = v.value.find("://") == std::string::npos ? "http://" + v.value : v.value;
  Result<URL> proxy = ParseURL(text);
  if (!proxy.ok()) return Status::Error(fmt::format("{}: {}", v.name, proxy.status().message()));
  if (proxy->scheme != "http") return Status::Error(fmt::format("{}: only an http:// proxy is supported", v.name));
  return proxy;
}

}  // namespace

ProxySettings ProxiesFromEnvironment(const Getenv& getenv) {
  ProxySettings s;
  s.https = firstSet(getenv, {"https_proxy", "HTTPS_PROXY"});
  s.http = firstSet(getenv, {"http_proxy", "HTTP_PROXY"});
  s.noProxy = firstSet(getenv, {"no_proxy", "NO_PROXY"}).value;
  return s;
}

bool NoProxyMatches(std::string_view host, std::string_view noProxy) {
  if (host.empty() || noProxy.empty()) return false;
  if (noProxy == "*") return true;
  std::array<unsigned char, 16> address{};
  int family = parseAddress(AF_INET, host, address) ? AF_INET : parseAddress(AF_INET6, host, address) ? AF_INET6 : 0;
  if (family == 0 && host.back() == '.') host.remove_suffix(1);
  size_t i = 0;
  while (i < noProxy.size()) {
    while (i < noProxy.size() && (blank(noProxy[i]) || noProxy[i] == ',')) ++i;
    size_t start = i;
    while (i < noProxy.size() && !blank(noProxy[i]) && noProxy[i] != ',') ++i;
    std::string_view entry = noProxy.substr(start, i - start);
    if (entry.empty()) continue;
    if (family != 0) {
      if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
      if (addressMatches(family, address, entry)) return true;
      continue;
    }
    if (entry.back() == '.') entry.remove_suffix(1);
    if (nameMatches(host, entry)) return true;
  }
  return false;
}

Result<std::optional<URL>> ProxyFor(const URL& url, const ProxySettings& settings) {
  const ProxyVariable& v = url.https() ? settings.https : settings.http;
  if (v.name.empty() || NoProxyMatches(url.host, settings.noProxy)) return std::optional<URL>();
  Result<URL> proxy = parseProxy(v);
  if (!proxy.ok()) return proxy.status();
  return std::optional<URL>(std::move(*proxy));
}

}  // namespace verdaline::net
