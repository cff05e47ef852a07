#include "internal/cloud/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

#include "internal/base/base64.h"

namespace verdaline::cloud {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MDFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The key only: no passphrase is asked for, and OpenSSL's error queue,
// which could hold parts of the text, is never printed.
base::Result<Key> readKey(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return base::Status::Error("out of memory reading the private key");
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
  if (!key) return base::Status::Error("the private key is no PEM private key");
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) return base::Status::Error("the private key is no RSA key");
  return key;
}

}  // namespace

void InitCrypto() {
  static const bool done =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr) == 1;
  (void)done;
}

base::Result<std::string> SignRS256(std::string_view claims, std::string_view privateKeyPEM) {
  InitCrypto();
  base::Result<Key> key = readKey(privateKeyPEM);
  if (!key.ok()) return key.status();
  std::string input = base::EncodeBase64URL(R"({"alg":"RS256","typ":"JWT"})") + "." + base::EncodeBase64URL(claims);
  std::unique_ptr<EVP_MD_CTX, MDFree> ctx(EVP_MD_CTX_new());
  size_t size = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, data, input.size()) != 1) {
    return base::Status::Error("could not sign with the private key");
  }
  std::vector<unsigned char> signature(size);
  if (EVP_DigestSign(ctx.get(), signature.data(), &size, data, input.size()) != 1) {
    return base::Status::Error("could not sign with the private key");
  }
  return input + "." + base::EncodeBase64URL(std::string_view(reinterpret_cast<const char*>(signature.data()), size));
}

}  // namespace verdaline::cloud
