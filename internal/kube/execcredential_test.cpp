#include "internal/kube/execcredential.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace verdaline::kube {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ExecCredentialTest, AsksWithoutATerminal) {
  nlohmann::json info = nlohmann::json::parse(ExecInfo("client.authentication.k8s.io/v1"));
  EXPECT_EQ(info["kind"], "ExecCredential");
  EXPECT_EQ(info["apiVersion"], "client.authentication.k8s.io/v1");
  EXPECT_EQ(info["spec"]["interactive"], false);
}

TEST(ExecCredentialTest, ReadsATokenOrACertificateAndKey) {
  base::Result<Credential> token = ParseExecCredential(
      R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1beta1",)"
      R"("status":{"token":"k8s-aws-v1.abc","expirationTimestamp":"2026-12-31T23:00:00Z"}})");
  ASSERT_TRUE(token.ok()) << token.status().message();
  EXPECT_EQ(token->token, "k8s-aws-v1.abc");
  base::Result<Credential> cert =
      ParseExecCredential(R"({"kind":"ExecCredential","status":{"clientCertificateData":"C","clientKeyData":"K"}})");
  ASSERT_TRUE(cert.ok()) << cert.status().message();
  EXPECT_EQ(cert->certificatePEM, "C");
  EXPECT_EQ(cert->keyPEM, "K");

  struct Case {
    std::string answer, failure;
  } refused[] = {
      {"token: s3cret", "the exec plugin's answer is no ExecCredential"},
      {R"({"kind":"Secret","status":{"token":"s3cret"}})", "the exec plugin's answer is no ExecCredential"},
      {R"({"kind":"ExecCredential"})", "the exec plugin's ExecCredential has no status"},
      {R"({"kind":"ExecCredential","status":{"clientKeyData":"s3cret"}})",
       "the exec plugin's ExecCredential gives neither a token nor a client certificate and key"},
  };
  for (const Case& c : refused) {
    base::Result<Credential> r = ParseExecCredential(c.answer);
    ASSERT_FALSE(r.ok()) << c.answer;
    EXPECT_EQ(r.status().message(), c.failure);
  }
}

}  // namespace
}  // namespace verdaline::kube
