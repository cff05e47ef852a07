#include "internal/cloud/google.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/cloud/testkey.h"

namespace verdaline::cloud {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string keyJSON(const std::string& pem) {
  return nlohmann::json({{"type", "service_account"},
                         {"client_email", "deploy@p.iam.gserviceaccount.com"},
                         {"private_key", pem},
                         {"token_uri", "https://oauth2.googleapis.com/token"}})
      .dump();
}

TEST(ServiceAccountKeyTest, ReadsTheJSONAndItsBase64) {
  for (const std::string& text : {keyJSON("PEM"), base::EncodeBase64(keyJSON("PEM"))}) {
    base::Result<ServiceAccountKey> key = ParseServiceAccountKey(text);
    ASSERT_TRUE(key.ok()) << key.status().message();
    EXPECT_EQ(key->clientEmail, "deploy@p.iam.gserviceaccount.com");
    EXPECT_EQ(key->privateKey, "PEM");
    EXPECT_EQ(key->tokenURI, "https://oauth2.googleapis.com/token");
  }
}

TEST(ServiceAccountKeyTest, RefusesOtherTextsWithoutQuotingThem) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"not%base64-SECRET", "the service-account key is neither JSON nor Base64"},
      {"{SECRET", "the service-account key is no JSON object"},
      {R"({"client_email":"a","token_uri":"u","private_key":""})", "the service-account key has no private_key"},
      {R"({"private_key":"SECRET","token_uri":"u"})", "the service-account key has no client_email"},
      {R"({"type":"authorized_user","client_email":"a","private_key":"SECRET","token_uri":"u"})",
       "the key is no service-account key (its type is not service_account)"},
  };
  for (const Case& c : cases) {
    base::Result<ServiceAccountKey> key = ParseServiceAccountKey(c.text);
    ASSERT_FALSE(key.ok()) << c.text;
    EXPECT_EQ(key.status().message(), c.want);
  }
}

TEST(KeyTokenRequestTest, PostsASignedAssertionWithTheClaimsGoogleChecks) {
  testing::TestKey signer;
  base::Result<ServiceAccountKey> key = ParseServiceAccountKey(keyJSON(signer.PrivatePEM()));
  ASSERT_TRUE(key.ok());
  base::Result<TokenRequest> r = KeyTokenRequest(*key, 1700000000);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_TRUE(r->post);
  EXPECT_EQ(r->url, "https://oauth2.googleapis.com/token");
  ASSERT_EQ(r->form.size(), 2u);
  EXPECT_EQ(r->form[0], (Pair{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}));
  EXPECT_EQ(r->form[1].first, "assertion");
  EXPECT_TRUE(signer.Verifies(r->form[1].second));
  nlohmann::json claims = nlohmann::json::parse(testing::JWTPart(r->form[1].second, 1));
  EXPECT_EQ(claims, nlohmann::json({{"iss", "deploy@p.iam.gserviceaccount.com"},
                                    {"scope", "https://www.googleapis.com/auth/cloud-platform"},
                                    {"aud", "https://oauth2.googleapis.com/token"},
                                    {"iat", 1700000000},
                                    {"exp", 1700003600}}));
}

TEST(KeyTokenRequestTest, ABadPrivateKeyFailsWithoutQuotingIt) {
  base::Result<TokenRequest> r = KeyTokenRequest({"a@b", "SECRET", "https://t"}, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "the service-account key: the private key is no PEM private key");
}

TEST(MetadataTokenRequestTest, AsksTheMetadataServerGCEMetadataHostNames) {
  struct Case {
    std::optional<std::string> host;
    std::string want;
  } cases[] = {
      {std::nullopt, "http://metadata.google.internal/computeMetadata/v1/instance/service-accounts/default/token"},
      {"", "http://metadata.google.internal/computeMetadata/v1/instance/service-accounts/default/token"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080/computeMetadata/v1/instance/service-accounts/default/token"},
  };
  for (const Case& c : cases) {
    TokenRequest r = MetadataTokenRequest([&](std::string_view) { return c.host; });
    EXPECT_FALSE(r.post);
    EXPECT_EQ(r.url, c.want);
    EXPECT_EQ(r.headers, (std::vector<Pair>{{"Metadata-Flavor", "Google"}}));
  }
}

}  // namespace
}  // namespace verdaline::cloud
