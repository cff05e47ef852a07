// The OAuth 2.0 token exchange the cloud logins share: the request a login
// makes, the answer the endpoint gives, and the access token read from it
// (RFC 6749 section 5), or the endpoint's own reason for refusing.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/status.h"

namespace verdaline::cloud {

/// A name and a value: a header, or a form field (neither encoded).
using Pair = std::pair<std::string, std::string>;

/// One request to a token endpoint: a GET, or a POST of a form.
struct TokenRequest {
  bool post = false;
  std::string url{};
  std::vector<Pair> headers{};
  std::vector<Pair> form{};  ///< the POST's fields
};

/// The endpoint's answer, whatever its status.
struct Answer {
  int status = 0;
  std::string body{};
};

/// Sends a request: the plugin's HTTPS client, or a test's stand-in.
using Fetcher = std::function<base::Result<Answer>(const TokenRequest&)>;

/// The value of an environment variable, or nullopt.
using Getenv = std::function<std::optional<std::string>(std::string_view)>;

/// An access token and when it stops being good.
struct AccessToken {
  std::string token{};
  std::time_t expiry = 0;
};

/// The lifetime taken when an answer gives none, in seconds.
inline constexpr long kDefaultLifetime = 300;

/// Reads a token endpoint's JSON answer received at `now`: with status 200,
/// `access_token` and `expires_in` (a number or its digits); otherwise a
/// failure "HTTP STATUS: ERROR: DESCRIPTION" with the OAuth `error` and the
/// first line of `error_description` (or the metadata server's text) when
/// the answer has them.
base::Result<AccessToken> ReadTokenAnswer(const Answer& answer, std::time_t now);

/// "METHOD URL", as a failure names the endpoint.
std::string Endpoint(const TokenRequest& request);

}  // namespace verdaline::cloud
