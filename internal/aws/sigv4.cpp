#include "internal/aws/sigv4.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include <fmt/format.h>

#include "internal/base/ascii.h"

namespace verdaline::aws {

namespace {

// libcrypto reads no configuration file: one could make it load a provider
// module, which a static program cannot, and hashing needs none.
void initCrypto() {
  static const bool done = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr) == 1;
  (void)done;
}

std::string hex(const unsigned char* bytes, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xf];
  }
  return out;
}

bool unreserved(unsigned char c) {
  return base::IsAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '~';
}

// A header value with its leading and trailing blanks removed and each run
// of inner blanks made one space.
std::string trimAll(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string credentialScope(std::string_view amzDate, std::string_view region, std::string_view service) {
  return fmt::format("{}/{}/{}/aws4_request", amzDate.substr(0, 8), region, service);
}

// The host and the caller's headers, names lower-cased and values trimmed,
// sorted.
Pairs canonicalHeaders(const std::string& host, const Pairs& given) {
  Pairs headers = {{"host", host}};
  for (const auto& [name, value] : given) headers.emplace_back(base::AsciiLower(name), trimAll(value));
  std::sort(headers.begin(), headers.end());
  return headers;
}

std::string signedHeaders(const Pairs& headers) {
  std::string out;
  for (const auto& h : headers) out += fmt::format("{}{}", out.empty() ? "" : ";", h.first);
  return out;
}

// Every query parameter, encoded, in the order of the encoded names and then
// values.
std::string encodedQuery(const Pairs& given) {
  Pairs params;
  for (const auto& [name, value] : given) params.emplace_back(URIEncode(name), URIEncode(value));
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [name, value] : params) out += fmt::format("{}{}={}", out.empty() ? "" : "&", name, value);
  return out;
}

// The presigned request's query: the caller's and the signing parameters.
std::string presignQuery(const PresignRequest& r, const Credentials& c, const std::string& signedNames) {
  Pairs params = r.query;
  params.insert(params.end(), {{"X-Amz-Algorithm", "AWS4-HMAC-SHA256"},
                               {"X-Amz-Credential", c.accessKeyId + "/" + credentialScope(r.amzDate, r.region, r.service)},
                               {"X-Amz-Date", r.amzDate},
                               {"X-Amz-Expires", std::to_string(r.expires)},
                               {"X-Amz-SignedHeaders", signedNames}});
  if (!c.sessionToken.empty()) params.emplace_back("X-Amz-Security-Token", c.sessionToken);
  return encodedQuery(params);
}

std::string canonicalText(std::string_view method, std::string_view path, std::string_view query,
                          const Pairs& headers, std::string_view payloadHash) {
  std::string out = fmt::format("{}\n{}\n{}\n", method, path, query);
  for (const auto& [name, value] : headers) out += fmt::format("{}:{}\n", name, value);
  return out + fmt::format("\n{}\n{}", signedHeaders(headers), payloadHash);
}

// The hex signature of a canonical request.
std::string signatureOf(const std::string& canonical, const Credentials& c, const std::string& amzDate,
                        const std::string& region, const std::string& service) {
  std::string toSign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amzDate, credentialScope(amzDate, region, service),
                                   HexSHA256(canonical));
  std::string key = SigningKey(c.secretAccessKey, amzDate.substr(0, 8), region, service);
  std::string signature = HMACSHA256(key, toSign);
  return hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

// The headers a header-signed request signs: the caller's and the signing ones.
Pairs headerSignHeaders(const HeaderSignRequest& r, const Credentials& c) {
  Pairs given = r.headers;
  given.emplace_back("X-Amz-Date", r.amzDate);
  if (!c.sessionToken.empty()) given.emplace_back("X-Amz-Security-Token", c.sessionToken);
  return canonicalHeaders(r.host, given);
}

}  // namespace

std::string AmzDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return std::string(buf, n);
}

std::string HexSHA256(std::string_view data) {
  initCrypto();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return hex(md, n);
}

std::string HMACSHA256(const std::string& key, const std::string& data) {
  initCrypto();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &n);
  return std::string(reinterpret_cast<const char*>(md), n);
}

std::string SigningKey(std::string_view secretAccessKey, std::string_view date, std::string_view region,
                       std::string_view service) {
  const std::string dateKey = HMACSHA256("AWS4" + std::string(secretAccessKey), std::string(date));
  const std::string regionKey = HMACSHA256(dateKey, std::string(region));
  const std::string serviceKey = HMACSHA256(regionKey, std::string(service));
  return HMACSHA256(serviceKey, "aws4_request");
}

std::string URIEncode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xf];
    }
  }
  return out;
}

std::string CanonicalRequest(const PresignRequest& r, const Credentials& c) {
  Pairs headers = canonicalHeaders(r.host, r.headers);
  return canonicalText(r.method, r.path, presignQuery(r, c, signedHeaders(headers)), headers,
                       r.payloadHash.empty() ? HexSHA256("") : r.payloadHash);
}

// The URL's query is the canonical one, which is already encoded, with the
// signature added last.
std::string PresignURL(const PresignRequest& r, const Credentials& c) {
  std::string signature = signatureOf(CanonicalRequest(r, c), c, r.amzDate, r.region, r.service);
  std::string query = presignQuery(r, c, signedHeaders(canonicalHeaders(r.host, r.headers)));
  return fmt::format("https://{}{}?{}&X-Amz-Signature={}", r.host, r.path, query, signature);
}

std::string CanonicalRequest(const HeaderSignRequest& r, const Credentials& c) {
  return canonicalText(r.method, r.path, encodedQuery(r.query), headerSignHeaders(r, c), HexSHA256(r.body));
}

Pairs SignatureHeaders(const HeaderSignRequest& r, const Credentials& c) {
  std::string signature = signatureOf(CanonicalRequest(r, c), c, r.amzDate, r.region, r.service);
  Pairs out = {{"X-Amz-Date", r.amzDate}};
  if (!c.sessionToken.empty()) out.emplace_back("X-Amz-Security-Token", c.sessionToken);
  out.emplace_back("Authorization",
                   fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", c.accessKeyId,
                               credentialScope(r.amzDate, r.region, r.service),
                               signedHeaders(headerSignHeaders(r, c)), signature));
  return out;
}

}  // namespace verdaline::aws
