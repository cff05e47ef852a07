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

std::string credentialScope(const PresignRequest& r) {
  return fmt::format("{}/{}/{}/aws4_request", r.amzDate.substr(0, 8), r.region, r.service);
}

std::vector<std::pair<std::string, std::string>> canonicalHeaders(const PresignRequest& r) {
  std::vector<std::pair<std::string, std::string>> headers = {{"host", r.host}};
  for (const auto& [name, value] : r.headers) headers.emplace_back(base::AsciiLower(name), trimAll(value));
  std::sort(headers.begin(), headers.end());
  return headers;
}

std::string signedHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out;
  for (const auto& h : headers) out += fmt::format("{}{}", out.empty() ? "" : ";", h.first);
  return out;
}

// Every query parameter, encoded, in the order of the encoded names and then
// values.
std::string canonicalQuery(const PresignRequest& r, const Credentials& c, const std::string& signedNames) {
  std::vector<std::pair<std::string, std::string>> params;
  auto add = [&params](std::string_view name, std::string_view value) {
    params.emplace_back(URIEncode(name), URIEncode(value));
  };
  for (const auto& [name, value] : r.query) add(name, value);
  add("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
  add("X-Amz-Credential", c.accessKeyId + "/" + credentialScope(r));
  add("X-Amz-Date", r.amzDate);
  add("X-Amz-Expires", std::to_string(r.expires));
  add("X-Amz-SignedHeaders", signedNames);
  if (!c.sessionToken.empty()) add("X-Amz-Security-Token", c.sessionToken);
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [name, value] : params) out += fmt::format("{}{}={}", out.empty() ? "" : "&", name, value);
  return out;
}

}  // namespace

std::string HexSHA256(std::string_view data) {
  initCrypto();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return hex(md, n);
}

std::string HMACSHA256(std::string_view key, std::string_view data) {
  initCrypto();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &n);
  return std::string(reinterpret_cast<const char*>(md), n);
}

std::string SigningKey(std::string_view secretAccessKey, std::string_view date, std::string_view region,
                       std::string_view service) {
  std::string key = HMACSHA256("AWS4" + std::string(secretAccessKey), date);
  key = HMACSHA256(key, region);
  key = HMACSHA256(key, service);
  return HMACSHA256(key, "aws4_request");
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
  std::vector<std::pair<std::string, std::string>> headers = canonicalHeaders(r);
  std::string names = signedHeaders(headers);
  std::string out = r.method + "\n" + r.path + "\n" + canonicalQuery(r, c, names) + "\n";
  for (const auto& [name, value] : headers) out += fmt::format("{}:{}\n", name, value);
  out += "\n" + names + "\n";
  out += r.payloadHash.empty() ? HexSHA256("") : r.payloadHash;
  return out;
}

// The URL's query is the canonical one, which is already encoded, with the
// signature added last.
std::string PresignURL(const PresignRequest& r, const Credentials& c) {
  std::string canonical = CanonicalRequest(r, c);
  std::string toSign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", r.amzDate, credentialScope(r), HexSHA256(canonical));
  std::string key = SigningKey(c.secretAccessKey, r.amzDate.substr(0, 8), r.region, r.service);
  std::string signature = HMACSHA256(key, toSign);
  std::string query = canonicalQuery(r, c, signedHeaders(canonicalHeaders(r)));
  return fmt::format("https://{}{}?{}&X-Amz-Signature={}", r.host, r.path, query,
                     hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size()));
}

}  // namespace verdaline::aws
