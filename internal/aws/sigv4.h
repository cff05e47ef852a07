// AWS Signature Version 4 (HMAC-SHA256), for presigned requests, whose
// signature rides in the query string so that a whole signed request fits in
// a URL that someone else can send, and for requests signed in their
// Authorization header, as the plugin sends STS's AssumeRole. SHA-256 and
// HMAC come from OpenSSL's libcrypto; the canonical request and the signing
// key are built here as AWS's Signature Version 4 documentation describes
// them.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verdaline::aws {

/// An access key, its secret, and the session token of temporary credentials.
struct Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  ///< empty for long-term keys
};

/// A request to presign. `query` and `headers` hold what the caller adds;
/// the host header and the X-Amz-* query parameters are added when signing.
struct PresignRequest {
  std::string method = "GET";
  std::string host;                                          ///< "sts.eu-west-1.amazonaws.com"
  std::string path = "/";                                    ///< already URI-encoded
  std::vector<std::pair<std::string, std::string>> query;    ///< names and values as given, not encoded
  std::vector<std::pair<std::string, std::string>> headers;  ///< signed besides host
  std::string region;
  std::string service;
  std::string amzDate;  ///< "YYYYMMDDTHHMMSSZ" in UTC
  long expires = 60;    ///< seconds
  std::string payloadHash;  ///< hex SHA-256 of the body; empty: of an empty body
};

/// `t` as "YYYYMMDDTHHMMSSZ" in UTC, Signature Version 4's X-Amz-Date.
std::string AmzDate(std::time_t t);

/// The lower-case hex SHA-256 of `data`.
std::string HexSHA256(std::string_view data);

/// The raw HMAC-SHA256 of `data` under `key`.
std::string HMACSHA256(const std::string& key, const std::string& data);

/// The derived signing key for one day ("YYYYMMDD"), region and service.
std::string SigningKey(std::string_view secretAccessKey, std::string_view date, std::string_view region,
                       std::string_view service);

/// `text` percent-encoded as Signature Version 4 wants: every byte but
/// A-Z, a-z, 0-9, '-', '_', '.' and '~' as %XY in upper-case hex.
std::string URIEncode(std::string_view text);

/// The canonical request of `r` signed with `c` (without X-Amz-Signature).
std::string CanonicalRequest(const PresignRequest& r, const Credentials& c);

/// "https://HOST/PATH?QUERY" with X-Amz-Signature last.
std::string PresignURL(const PresignRequest& r, const Credentials& c);

/// A request to sign in its headers. `headers` hold what the caller sends
/// and signs besides host, X-Amz-Date and X-Amz-Security-Token.
struct HeaderSignRequest {
  std::string method = "POST";
  std::string host;                                          ///< the Host header: "sts.eu-west-1.amazonaws.com", "127.0.0.1:8443"
  std::string path = "/";                                    ///< already URI-encoded
  std::vector<std::pair<std::string, std::string>> query;    ///< names and values as given, not encoded
  std::vector<std::pair<std::string, std::string>> headers;  ///< such as Content-Type
  std::string body;
  std::string region;
  std::string service;
  std::string amzDate;  ///< "YYYYMMDDTHHMMSSZ" in UTC
};

/// The canonical request of `r` signed with `c`.
std::string CanonicalRequest(const HeaderSignRequest& r, const Credentials& c);

/// The headers that sign `r` with `c`, to send besides r.headers:
/// X-Amz-Date, X-Amz-Security-Token with a session token, and Authorization.
std::vector<std::pair<std::string, std::string>> SignatureHeaders(const HeaderSignRequest& r, const Credentials& c);

}  // namespace verdaline::aws
