#include "internal/cloud/helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "internal/base/scoped_temp_dir.h"
#include "internal/cloud/testkey.h"

namespace verdaline::cloud {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class CloudHelperTest : public ::testing::Test {
 protected:
  int Run(std::string_view argv0, const std::vector<std::string_view>& args) {
    out_ = base::StringOutput(), err_ = base::StringOutput();
    Getenv getenv = [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars_.find(std::string(name));
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
    Fetcher fetch = [this](const TokenRequest& r) -> base::Result<Answer> {
      requests_.push_back(r);
      return answer_;
    };
    return RunCredentialHelper(argv0, args, getenv, 1700000000, fetch, out_, err_);
  }

  std::map<std::string, std::string> vars_{{"AZURE_TENANT_ID", "t1"}, {"AZURE_CLIENT_ID", "c1"},
                                           {"AZURE_CLIENT_SECRET", "s3cret-value"}};
  base::Result<Answer> answer_ = Answer{200, R"({"access_token":"eyJ.tok","expires_in":3599})"};
  std::vector<TokenRequest> requests_;
  base::StringOutput out_, err_;
};

TEST_F(CloudHelperTest, PrintsAnExecCredentialThatExpiresWithTheToken) {
  ASSERT_EQ(Run(kAKSArgument, {}), 0) << err_.str();
  nlohmann::json doc = nlohmann::json::parse(out_.str());
  EXPECT_EQ(doc["kind"], "ExecCredential");
  EXPECT_EQ(doc["apiVersion"], "client.authentication.k8s.io/v1beta1");
  EXPECT_EQ(doc["status"]["token"], "eyJ.tok");
  EXPECT_EQ(doc["status"]["expirationTimestamp"], "2023-11-14T23:13:19Z");  // 1700000000 + 3599
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].url, "https://login.microsoftonline.com/t1/oauth2/v2.0/token");
}

TEST_F(CloudHelperTest, TheCacheAsksOncePerIdentity) {
  base::ScopedTempDir dir("cache");
  vars_["VERDALINE_TOKEN_CACHE"] = dir.Path().string();
  ASSERT_EQ(Run(kAKSArgument, {}), 0) << err_.str();
  ASSERT_EQ(Run(kAKSArgument, {}), 0) << err_.str();
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_THAT(out_.str(), HasSubstr("eyJ.tok"));
  vars_["AZURE_CLIENT_SECRET"] = "another-secret";
  ASSERT_EQ(Run(kAKSArgument, {}), 0) << err_.str();
  EXPECT_EQ(requests_.size(), 2u);
  ASSERT_EQ(Run(kGKEArgument, {kGKEMetadata}), 0) << err_.str();
  ASSERT_EQ(Run(kGKEArgument, {kGKEMetadata}), 0) << err_.str();
  EXPECT_EQ(requests_.size(), 3u);
}

TEST_F(CloudHelperTest, ARefusalIsOneLineWithTheEndpointAndTheReasonAndNoSecret) {
  answer_ = Answer{401, R"({"error":"invalid_client","error_description":"bad secret s3cret-value\r\nTrace"})"};
  EXPECT_EQ(Run(kAKSArgument, {}), 1);
  EXPECT_EQ(err_.str(),
            "aks-token: POST https://login.microsoftonline.com/t1/oauth2/v2.0/token: HTTP 401: invalid_client: "
            "bad secret (redacted)\n");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(CloudHelperTest, AFailedRequestIsReportedAsTheClientGivesIt) {
  answer_ = base::Status::Error("POST https://login.microsoftonline.com/t1/oauth2/v2.0/token: connection refused");
  EXPECT_EQ(Run(kAKSArgument, {}), 1);
  EXPECT_EQ(err_.str(), "aks-token: POST https://login.microsoftonline.com/t1/oauth2/v2.0/token: connection refused\n");
}

TEST_F(CloudHelperTest, GKEKeyFromTheVariableOrTheFileGoogleApplicationCredentialsNames) {
  testing::TestKey signer;
  std::string key = nlohmann::json({{"type", "service_account"},
                                    {"client_email", "d@p.iam.gserviceaccount.com"},
                                    {"private_key", signer.PrivatePEM()},
                                    {"token_uri", "https://oauth2.googleapis.com/token"}})
                        .dump();
  vars_["VERDALINE_GKE_CREDENTIALS"] = key;
  ASSERT_EQ(Run(kGKEArgument, {kGKEKey}), 0) << err_.str();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].url, "https://oauth2.googleapis.com/token");
  EXPECT_TRUE(signer.Verifies(requests_[0].form.at(1).second));

  vars_.erase("VERDALINE_GKE_CREDENTIALS");
  base::ScopedTempDir dir("gke");
  std::string file = (dir.Path() / "key.json").string();
  vars_["GOOGLE_APPLICATION_CREDENTIALS"] = file;
  EXPECT_EQ(Run(kGKEArgument, {kGKEKey}), 1);
  EXPECT_THAT(err_.str(), HasSubstr("gke-token: GOOGLE_APPLICATION_CREDENTIALS: "));
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fputs(key.c_str(), f);
    std::fclose(f);
  }
  ASSERT_EQ(Run(kGKEArgument, {kGKEKey}), 0) << err_.str();
  EXPECT_EQ(requests_.size(), 2u);

  answer_ = Answer{400, R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})"};
  EXPECT_EQ(Run(kGKEArgument, {kGKEKey}), 1);
  EXPECT_EQ(err_.str(), "gke-token: POST https://oauth2.googleapis.com/token: HTTP 400: invalid_grant: Invalid JWT Signature.\n");
  EXPECT_THAT(err_.str(), Not(HasSubstr("PRIVATE KEY")));
}

TEST_F(CloudHelperTest, UsageErrors) {
  struct Case {
    std::string_view argv0;
    std::vector<std::string_view> args;
    std::string want;
  } cases[] = {
      {kGKEArgument, {}, "gke-token: usage: verdaline gke-token key|metadata\n"},
      {kGKEArgument, {"other"}, "gke-token: usage: verdaline gke-token key|metadata\n"},
      {kAKSArgument, {"x"}, "aks-token: usage: verdaline aks-token\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.argv0, c.args), 1);
    EXPECT_EQ(err_.str(), c.want);
  }
  EXPECT_TRUE(requests_.empty());
}

}  // namespace
}  // namespace verdaline::cloud
