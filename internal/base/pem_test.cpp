#include "internal/base/pem.h"

#include <gtest/gtest.h>

#include "internal/base/base64.h"

namespace verdaline::base {
namespace {

constexpr std::string_view kCert =
    "-----BEGIN CERTIFICATE-----\nMIIBeDCCAR+gAwIBAgIU\n-----END CERTIFICATE-----\n";
constexpr std::string_view kKey = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49\n-----END PRIVATE KEY-----\n";

/// `text` in Base64 as copied out of a YAML secret: lines of 76 characters,
/// each indented by `indent`.
std::string indentedLines(std::string_view text, std::string_view indent) {
  std::string encoded = EncodeBase64(text), out;
  for (size_t at = 0; at < encoded.size(); at += 76) out += std::string(indent) + encoded.substr(at, 76) + "\n";
  return out;
}

/// `text` in Base64 without its "=" padding.
std::string unpadded(std::string_view text) {
  std::string encoded = EncodeBase64(text);
  while (encoded.ends_with('=')) encoded.pop_back();
  return encoded;
}

TEST(PemTest, FindsAPrivateKeyBlockInPemOrBase64) {
  const std::string both = std::string(kCert) + std::string(kKey);
  std::string broken = EncodeBase64(both);
  for (size_t at = 64; at < broken.size(); at += 66) broken.insert(at, "\r\n");
  struct Case {
    std::string name, text;
    bool key;
  } cases[] = {
      {"a PKCS #8 key", std::string(kKey), true},
      {"an EC key", "-----BEGIN EC PRIVATE KEY-----\nMHcC\n-----END EC PRIVATE KEY-----\n", true},
      {"an RSA key", "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n", true},
      {"an encrypted key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIF\n", true},
      {"a certificate, then its key", both, true},
      {"a certificate and its key, Base64", EncodeBase64(both), true},
      {"the same in lines of 64", broken, true},
      {"a key, Base64", EncodeBase64(kKey), true},
      // Base64 that does not decode strictly still gives the key back.
      {"a certificate and its key, padding dropped", unpadded(both + "x"), true},
      {"a certificate and its key, a trailing blank", EncodeBase64(both) + " ", true},
      {"a certificate and its key, indented lines of 76", indentedLines(both, "    "), true},
      {"a certificate and its key, tab-indented lines", indentedLines(both, "\t"), true},
      {"a certificate, then its key, each encoded", EncodeBase64(std::string(kCert) + "x") + EncodeBase64(kKey), true},
      {"a certificate, indented lines of 76", indentedLines(kCert, "    "), false},
      {"a certificate", std::string(kCert), false},
      {"a certificate, Base64", EncodeBase64(kCert), false},
      {"a public key", "-----BEGIN PUBLIC KEY-----\nMFkw\n", false},
      {"the words alone", "PRIVATE KEY", false},
      {"a begin line that does not end", "-----BEGIN PRIVATE KEY\n", false},
      {"a label across lines", "-----BEGIN X\nPRIVATE KEY-----\n", false},
      {"text that is no Base64", "not base64 at all", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HoldsPrivateKey(c.text), c.key) << c.name;
}

}  // namespace
}  // namespace verdaline::base
