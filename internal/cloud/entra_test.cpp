#include "internal/cloud/entra.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "internal/base/scoped_temp_dir.h"

namespace verdaline::cloud {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

Getenv from(const Vars& vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string field(const TokenRequest& r, std::string_view name) {
  for (const Pair& f : r.form) {
    if (f.first == name) return f.second;
  }
  return "(none)";
}

TEST(EntraTokenRequestTest, AsksForTheAKSScopeWithTheClientSecret) {
  base::Result<TokenRequest> r = EntraTokenRequest(
      from({{"AZURE_TENANT_ID", "t1"}, {"AZURE_CLIENT_ID", "c1"}, {"AZURE_CLIENT_SECRET", "s3cret"}}));
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_TRUE(r->post);
  EXPECT_EQ(r->url, "https://login.microsoftonline.com/t1/oauth2/v2.0/token");
  EXPECT_EQ(r->form, (std::vector<Pair>{{"grant_type", "client_credentials"},
                                        {"client_id", "c1"},
                                        {"scope", "6dae42f8-4368-4678-94ff-3960e28e3630/.default"},
                                        {"client_secret", "s3cret"}}));
}

TEST(EntraTokenRequestTest, TheAuthorityHostReplacesMicrosofts) {
  for (const char* host : {"https://127.0.0.1:9443", "https://127.0.0.1:9443/"}) {
    base::Result<TokenRequest> r = EntraTokenRequest(from(
        {{"AZURE_TENANT_ID", "t1"}, {"AZURE_CLIENT_ID", "c1"}, {"AZURE_CLIENT_SECRET", "s"}, {"AZURE_AUTHORITY_HOST", host}}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->url, "https://127.0.0.1:9443/t1/oauth2/v2.0/token");
  }
}

TEST(EntraTokenRequestTest, WithNoSecretSendsTheFederatedTokenReadForEachRequest) {
  base::ScopedTempDir dir("entra");
  std::string file = (dir.Path() / "token").string();
  Getenv getenv = from({{"AZURE_TENANT_ID", "t1"}, {"AZURE_CLIENT_ID", "c1"}, {"AZURE_FEDERATED_TOKEN_FILE", file}});
  for (const char* token : {"eyJ.first.sig", "eyJ.rotated.sig"}) {
    std::ofstream(file) << token << "\n";
    base::Result<TokenRequest> r = EntraTokenRequest(getenv);
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(field(*r, "client_assertion"), token);
    EXPECT_EQ(field(*r, "client_assertion_type"), "urn:ietf:params:oauth:client-assertion-type:jwt-bearer");
    EXPECT_EQ(field(*r, "client_secret"), "(none)");
  }
}

TEST(EntraTokenRequestTest, SaysWhatIsMissing) {
  struct Case {
    Vars vars;
    std::string want;
  } cases[] = {
      {{{"AZURE_CLIENT_ID", "c"}, {"AZURE_CLIENT_SECRET", "s"}}, "no tenant: set azure_tenant_id or AZURE_TENANT_ID"},
      {{{"AZURE_TENANT_ID", "t"}, {"AZURE_CLIENT_SECRET", "s"}}, "no client: set azure_client_id or AZURE_CLIENT_ID"},
      {{{"AZURE_TENANT_ID", "t"}, {"AZURE_CLIENT_ID", "c"}},
       "no client secret: set azure_client_secret, AZURE_CLIENT_SECRET or AZURE_FEDERATED_TOKEN_FILE"},
      {{{"AZURE_TENANT_ID", "t"}, {"AZURE_CLIENT_ID", "c"}, {"AZURE_FEDERATED_TOKEN_FILE", "/nonexistent/token"}},
       "AZURE_FEDERATED_TOKEN_FILE: "},
  };
  for (const Case& c : cases) {
    base::Result<TokenRequest> r = EntraTokenRequest(from(c.vars));
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_THAT(r.status().message(), ::testing::StartsWith(c.want));
  }
}

}  // namespace
}  // namespace verdaline::cloud
