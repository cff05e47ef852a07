// The plugin's own HTTP/1.1 requests, to the token services of the clouds.
// One request a connection: over TLS that checks the server's certificate
// against a CA bundle and its host name, through the proxy the environment
// names, within a connect and a read time limit and a bound on the answer's
// size. No redirect is followed. A failure is one line that names the
// method and the URL without its query, and never a header value, a body or
// a key. The Kubernetes API reader uses it too, with the CA, the client
// certificate and the TLS choice of a kubeconfig.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"
#include "internal/net/form.h"
#include "internal/net/proxy.h"

namespace verdaline::net {

/// The CA bundle of Debian and of the image.
inline constexpr std::string_view kSystemCABundle = "/etc/ssl/certs/ca-certificates.crt";

/// One header of a request or an answer.
struct Header {
  std::string name{};
  std::string value{};
};

/// The methods the client sends.
enum class Method { get, post };

/// One request.
struct Request {
  Method method = Method::get;
  std::string url{};              ///< an absolute http:// or https:// URL
  std::vector<Header> headers{};  ///< sent after the client's own (Host, User-Agent, Connection)
  std::string contentType{};      ///< the body's type; empty: no Content-Type
  std::string body{};             ///< sent with its Content-Length
};

/// GET `url`.
Request Get(std::string url);
/// POST `fields` to `url` as a form (application/x-www-form-urlencoded).
Request PostForm(std::string url, const std::vector<FormField>& fields);
/// POST the JSON text `json` to `url` (application/json).
Request PostJSON(std::string url, std::string json);

/// An answer, whatever its status.
struct Response {
  int status = 0;                 ///< 200, 400, ...
  std::vector<Header> headers{};  ///< in the order received
  std::string body{};             ///< decoded from chunks if it came in them

  /// The value of the first header named `name`, in any case, or nullopt.
  std::optional<std::string> Find(std::string_view name) const;
};

/// How long a request may take and how large its answer may be.
struct Limits {
  /// Looking up the host, connecting, the proxy's tunnel and the TLS
  /// handshake, together. The lookup itself is bounded by the resolver's
  /// own limits (resolv.conf's timeout and attempts), and the request fails
  /// if it used up this one.
  std::chrono::milliseconds connect{10'000};
  /// Sending the request and reading the whole answer, together.
  std::chrono::milliseconds read{30'000};
  std::size_t maxHeaderBytes = 64UL * 1024;  ///< the status line and the headers
  std::size_t maxBodyBytes = 1024UL * 1024;  ///< the body, after decoding its chunks
};

/// A certificate the client shows a server that asks for one, and its key.
struct ClientCertificate {
  std::string certificatePEM{};  ///< the certificate, then any chain, as PEM text; empty: none
  std::string keyPEM{};          ///< its private key as PEM text
};

/// What every request of a run shares.
struct Options {
  Limits limits{};
  std::string caBundle{kSystemCABundle};  ///< the PEM file of the CAs that https:// servers are checked against
  std::string caPEM{};                    ///< when not empty, the CAs as PEM text, in place of caBundle
  /// Takes any server certificate for any name, as a kubeconfig's
  /// insecure-skip-tls-verify asks; never set but from such a setting.
  bool skipVerify = false;
  ClientCertificate client{};             ///< shown to servers that ask for one
  ProxySettings proxies{};
};

/// Options with the CA bundle that SSL_CERT_FILE names (else
/// kSystemCABundle) and the proxy variables of `getenv`.
Options OptionsFromEnvironment(const Getenv& getenv);

/// Sends `request` and reads the answer. Fails when the URL, a header or
/// the proxy variable is unusable, when no connection or no complete answer
/// comes within the limits, when the TLS handshake or the server's
/// certificate fails, when the answer is larger than the limits, and when it
/// is a redirect (a 3xx with a Location), which is not followed. Any other
/// answer is returned, 4xx and 5xx too.
base::Result<Response> Fetch(const Request& request, const Options& options);

}  // namespace verdaline::net
