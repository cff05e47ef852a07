// The URLs of the plugin's own requests: absolute http:// and https:// URLs,
// read strictly, so that a request goes exactly where its text says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace verdaline::net {

/// An absolute http or https URL, taken apart.
struct URL {
  std::string scheme{};    ///< "http" or "https"
  std::string userinfo{};  ///< what came before "@", still percent-encoded; empty if nothing did
  std::string host{};      ///< a lower-case name, or an IP address without brackets
  uint16_t port = 0;       ///< the port given, else the scheme's
  std::string target{};    ///< the path and query, at least "/"; no fragment

  /// Whether the scheme is https.
  bool https() const { return scheme == "https"; }
  /// Whether the host is an IPv4 or IPv6 address rather than a name.
  bool hostIsAddress() const;
  /// "host:port", with brackets around an IPv6 address: CONNECT's target.
  std::string hostPort() const;
  /// The Host header: the host, with ":port" unless the port is the scheme's.
  std::string authority() const;
  /// "scheme://authority" followed by the path without the query: what
  /// messages name, since a query or user information may hold a secret.
  std::string display() const;
};

/// The URL `text`. The reasons for refusing it never quote it.
base::Result<URL> ParseURL(std::string_view text);

/// `text` with each %XX made the byte it stands for; a "%" without two hex
/// digits after it stays as it is.
std::string PercentDecode(std::string_view text);

}  // namespace verdaline::net
