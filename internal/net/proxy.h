// Which proxy a request goes through, from the variables CI runners behind a
// proxy set: https_proxy or HTTPS_PROXY for https:// URLs (a CONNECT
// tunnel), http_proxy or HTTP_PROXY for http:// URLs, and no proxy for a
// host that no_proxy or NO_PROXY names. NO_PROXY is read as curl reads it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/net/url.h"

namespace verdaline::net {

/// The value of an environment variable, or nullopt.
using Getenv = std::function<std::optional<std::string>(std::string_view)>;

/// One proxy variable: which one was set, and its value.
struct ProxyVariable {
  std::string name{};   ///< "https_proxy", "HTTPS_PROXY", ...; empty when none is set
  std::string value{};  ///< "http://[user:password@]host[:port]" or "host[:port]"
};

/// The proxy settings of the environment.
struct ProxySettings {
  ProxyVariable https{};  ///< https_proxy, else HTTPS_PROXY
  ProxyVariable http{};   ///< http_proxy, else HTTP_PROXY
  std::string noProxy{};  ///< no_proxy, else NO_PROXY
};

/// The settings `getenv` gives; a variable set to "" counts as unset, and
/// the lower-case name wins over the upper-case one, as with curl.
ProxySettings ProxiesFromEnvironment(const Getenv& getenv);

/// Whether the list `noProxy` exempts `host` (a URL's host: a lower-case
/// name, or an IP address without brackets) from the proxy. The list is
/// separated by commas and blanks; "*" alone exempts every host. A name
/// exempts itself and every name that ends in "." and it; a leading or
/// trailing "." of an entry is ignored. An IP address is exempt when an
/// entry is that address or a network holding it ("10.0.0.0/8",
/// "fd00::/8"). The request's port plays no part, and an entry with a port
/// ("host:8080") exempts nothing, as with curl.
bool NoProxyMatches(std::string_view host, std::string_view noProxy);

/// The proxy for a request to `url`, nullopt for a direct connection, or
/// why the proxy variable cannot be used. Only http:// proxies are taken; a
/// value without a scheme is an http:// proxy, and one without a port
/// listens on port 80. The reasons name the variable, never its value.
base::Result<std::optional<URL>> ProxyFor(const URL& url, const ProxySettings& settings);

}  // namespace verdaline::net
