#include "internal/cloud/jwt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/cloud/testkey.h"

namespace verdaline::cloud {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(JWTTest, SignsHeaderAndClaimsThatThePublicHalfVerifies) {
  testing::TestKey key;
  base::Result<std::string> jwt = SignRS256(R"({"iss":"a@b"})", key.PrivatePEM());
  ASSERT_TRUE(jwt.ok()) << jwt.status().message();
  EXPECT_TRUE(key.Verifies(*jwt));
  EXPECT_EQ(testing::JWTPart(*jwt, 0), R"({"alg":"RS256","typ":"JWT"})");
  EXPECT_EQ(testing::JWTPart(*jwt, 1), R"({"iss":"a@b"})");
  testing::TestKey other;
  EXPECT_FALSE(other.Verifies(*jwt));
}

TEST(JWTTest, RefusesWhatIsNoRSAPrivateKeyWithoutQuotingIt) {
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, ec, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string ecPEM(data, static_cast<size_t>(size));
  BIO_free(bio);
  EVP_PKEY_free(ec);
  testing::TestKey key;
  std::string broken = key.PrivatePEM().substr(0, 400);
  for (const std::string& pem : {std::string("secret-not-a-key"), ecPEM, broken}) {
    base::Result<std::string> jwt = SignRS256("{}", pem);
    ASSERT_FALSE(jwt.ok());
    EXPECT_THAT(jwt.status().message(), HasSubstr("private key"));
    EXPECT_THAT(jwt.status().message(), Not(HasSubstr("secret-not-a-key")));
  }
}

}  // namespace
}  // namespace verdaline::cloud
