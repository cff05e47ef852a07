#include "internal/env/repository.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/scoped_env.h"
#include "internal/env/config.h"

namespace verdaline::env {

void PrintTo(const Repository& r, std::ostream* os) {
  *os << "{" << r.Spec << " " << r.HasURL << " " << r.Name << " " << r.URL << " " << r.Username << " "
      << r.Password << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

/// Whether `value` is among the recorded secrets (so that redaction hides all of it).
bool recorded(const base::Secrets& secrets, const std::string& value) {
  return secrets.Redact(value) == "(redacted)";
}

class CredentialsTest : public ::testing::Test {
 protected:
  base::Result<Config> Load(const std::vector<std::string>& vars) {
    base::ScopedEnv env(vars);
    return NewConfig(&out_, &err_);
  }
  base::StringOutput out_, err_;
};

TEST(CredentialKeyTest, UpperCaseWithEveryOtherCharacterAnUnderscore) {
  struct Case {
    std::string name, key;
  } cases[] = {
      {"private", "PRIVATE"},   {"my-charts.v2", "MY_CHARTS_V2"}, {"A1_b", "A1_B"},
      {"a b", "A_B"},           {"", ""},                         {"\xc3\xbc", "__"},
      {"x=y", "X_Y"},           {"$HOME", "_HOME"},
  };
  for (const auto& c : cases) EXPECT_EQ(CredentialKey(c.name), c.key) << c.name;
  EXPECT_EQ(ParseRepository("my-charts=https://c").CredentialVariable("PASSWORD"), "REPO_MY_CHARTS_PASSWORD");
}

TEST_F(CredentialsTest, EachRepositoryGetsItsOwnWithThePlainNameWinning) {
  auto cfg = Load({"ADD_REPOS=priv=https://p,pub=https://q,my-repo=https://m,priv=https://again,broken",
                   "REPO_PRIV_USERNAME=alice", "PLUGIN_REPO_PRIV_USERNAME=mallory",
                   "PLUGIN_REPO_PRIV_PASSWORD=pw-priv", "PLUGIN_REPO_MY_REPO_USERNAME=bob",
                   "REPO_MY_REPO_PASSWORD=", "PLUGIN_REPO_MY_REPO_PASSWORD=pw-hidden",
                   "REPO_BROKEN_USERNAME=carol", "REPO_PUB_USERNAME="});
  ASSERT_TRUE(cfg.ok());
  EXPECT_THAT(cfg->Repositories,
              ElementsAre(Repository{"priv=https://p", true, "priv", "https://p", "alice", "pw-priv"},
                          Repository{"pub=https://q", true, "pub", "https://q", "", ""},
                          Repository{"my-repo=https://m", true, "my-repo", "https://m", "bob", ""},
                          Repository{"priv=https://again", true, "priv", "https://again", "alice", "pw-priv"},
                          Repository{"broken", false, "", "", "", ""}))
      << "an entry without '=' names no repository, so it has no credentials";
  EXPECT_TRUE(recorded(cfg->Secrets, "pw-priv"));
  EXPECT_FALSE(recorded(cfg->Secrets, "pw-hidden"));
  EXPECT_FALSE(recorded(cfg->Secrets, "alice"));
}

TEST_F(CredentialsTest, RepositoryNamesAreTakenAfterReferencesAreReplaced) {
  auto cfg = Load({"ADD_REPOS=$NAME=https://p", "NAME=internal", "REPO_INTERNAL_USERNAME=u",
                   "REPO_INTERNAL_PASSWORD=pw"});
  ASSERT_TRUE(cfg.ok());
  EXPECT_THAT(cfg->Repositories,
              ElementsAre(Repository{"internal=https://p", true, "internal", "https://p", "u", "pw"}));
}

TEST_F(CredentialsTest, NoRepositoriesNoCredentials) {
  auto cfg = Load({"REPO_PRIV_USERNAME=u", "REPO_PRIV_PASSWORD=pw"});
  ASSERT_TRUE(cfg.ok());
  EXPECT_THAT(cfg->Repositories, IsEmpty());
  EXPECT_TRUE(cfg->Secrets.empty());
}

TEST(URLSecretTest, IsThePasswordOrTheWholeUserInformation) {
  struct Case {
    std::string text, secret;
  } cases[] = {
      {"priv=https://bot:pw-1@charts.example/x", "pw-1"},
      {"https://bot:pw-1@charts.example", "pw-1"},        // no NAME=: a bad spec that is still printed
      {"priv=https://tok-1@charts.example", "tok-1"},     // a token as the user name
      {"priv=https://bot:p@ss:w@charts.example", "p@ss:w"},  // the last "@" ends it
      {"priv=https://bot:@charts.example", ""},
      {"priv=https://charts.example/a@b", ""},            // an "@" in the path
      {"priv=https://charts.example?u=a:b@c", ""},        // and in the query
      {"priv=oci://bot:pw-2@registry:5000/charts", "pw-2"},
      {"priv=charts.example", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(URLSecret(c.text), c.secret) << c.text;
}

// A password written into a repository URL is kept out of the dump like the
// credential settings' passwords; helm still gets the URL as written.
TEST_F(CredentialsTest, APasswordInARepositoryURLIsASecret) {
  auto cfg = Load({"DEBUG=true", "ADD_REPOS=priv=https://bot:url-pw-31c@charts.example,https://x:bad-pw-9d@h"});
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->Repositories[0].URL, "https://bot:url-pw-31c@charts.example");
  EXPECT_TRUE(recorded(cfg->Secrets, "url-pw-31c"));
  EXPECT_TRUE(recorded(cfg->Secrets, "bad-pw-9d"));
  EXPECT_THAT(err_.str(), HasSubstr(" AddRepos:[priv=https://bot:(redacted)@charts.example https://x:(redacted)@h] "));
}

TEST_F(CredentialsTest, OciSettingsWithThePasswordRedactedInTheDump) {
  auto cfg = Load({"DEBUG=true", "PLUGIN_OCI_REGISTRY=registry.example.com:5000", "OCI_USERNAME=bot",
                   "PLUGIN_OCI_PASSWORD=oci-pw-5f1e", "ADD_REPOS=priv=https://p",
                   "REPO_PRIV_USERNAME=alice", "REPO_PRIV_PASSWORD=repo-pw-77aa", "VALUES=a=repo-pw-77aa",
                   "REPO_PASS_CREDENTIALS=true"});
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->OCIRegistry, "registry.example.com:5000");
  EXPECT_EQ(cfg->OCIUsername, "bot");
  EXPECT_EQ(cfg->OCIPassword, "oci-pw-5f1e");
  EXPECT_TRUE(cfg->RepoPassCredentials);
  EXPECT_TRUE(recorded(cfg->Secrets, "oci-pw-5f1e"));
  const std::string& err = err_.str();
  EXPECT_THAT(err, HasSubstr(" RepoPassCredentials:true OCIRegistry:registry.example.com:5000 "
                             "OCIUsername:bot OCIPassword:(redacted) CreateNamespace:"));
  EXPECT_THAT(err, HasSubstr(" Values:a=(redacted) "));
  EXPECT_THAT(err, Not(HasSubstr("oci-pw-5f1e")));
  EXPECT_THAT(err, Not(HasSubstr("repo-pw-77aa")));
}

}  // namespace
}  // namespace verdaline::env
