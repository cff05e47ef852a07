// A fresh RSA key for the tests, as PEM, and a check of an RS256 JWT against it.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <string>
#include <string_view>

#include "internal/base/base64.h"

namespace verdaline::cloud::testing {

/// A new 2048-bit RSA key pair.
class TestKey {
 public:
  TestKey() : key_(EVP_RSA_gen(2048)) {}
  ~TestKey() { EVP_PKEY_free(key_); }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  /// The private key as PKCS #8 PEM.
  std::string PrivatePEM() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key_, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
  }

  /// Whether `jwt`'s signature is RS256 over its first two parts with this key.
  bool Verifies(std::string_view jwt) const {
    size_t dot = jwt.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string sig(jwt.substr(dot + 1));
    for (char& c : sig) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (sig.size() % 4 != 0) sig += '=';
    base::Result<std::string> bytes = base::DecodeBase64(sig);
    if (!bytes.ok()) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                               reinterpret_cast<const unsigned char*>(jwt.data()), dot) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  }

 private:
  EVP_PKEY* key_;
};

/// The decoded JSON text of a JWT's part `index` (0 the header, 1 the claims).
inline std::string JWTPart(std::string_view jwt, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) start = jwt.find('.', start) + 1;
  std::string part(jwt.substr(start, jwt.find('.', start) - start));
  for (char& c : part) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (part.size() % 4 != 0) part += '=';
  base::Result<std::string> text = base::DecodeBase64(part);
  return text.ok() ? *text : std::string();
}

}  // namespace verdaline::cloud::testing
