#include "internal/env/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/scoped_env.h"
#include "internal/env/config.h"

namespace verdaline::env {

void PrintTo(const Registry& r, std::ostream* os) {
  *os << "{" << r.Index << " " << r.Host << " " << r.Username << " " << r.PasswordVariable << " " << r.Password
      << " " << r.WellFormed << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class RegistriesTest : public ::testing::Test {
 protected:
  base::Result<Config> Load(const std::vector<std::string>& vars) {
    base::ScopedEnv env(vars);
    return NewConfig(&out_, &err_);
  }
  base::StringOutput out_, err_;
};

// The host ends at the first "=", the user at the first ":" after it; the
// password comes from the variable, which only a name a shell takes can be.
TEST_F(RegistriesTest, EachEntryIsParsedWithThePasswordItsVariableHolds) {
  auto cfg = Load({"PLUGIN_OCI_REGISTRIES=ghcr.io=bot:GHCR_TOKEN,registry.example.com:5000=ci:REG_PW,"
                   "quay.io=robot:UNSET,bad,host=user,=u:V,h=:V,h=u:1ST,h=u:pass word",
                   "GHCR_TOKEN=ghp-s3cret", "REG_PW=reg-s3cret"});
  ASSERT_TRUE(cfg.ok()) << cfg.status().message();
  EXPECT_THAT(cfg->Registries,
              ElementsAre(Registry{1, "ghcr.io", "bot", "GHCR_TOKEN", "ghp-s3cret", true},
                          Registry{2, "registry.example.com:5000", "ci", "REG_PW", "reg-s3cret", true},
                          Registry{3, "quay.io", "robot", "UNSET", "", true},
                          Registry{4, "bad", "", "", "", false},
                          Registry{5, "host", "user", "", "", false},
                          Registry{6, "", "u", "V", "", false},
                          Registry{7, "h", "", "V", "", false},
                          Registry{8, "h", "u", "1ST", "", false},
                          Registry{9, "h", "u", "pass word", "", false}));
  EXPECT_EQ(cfg->Secrets.Redact("ghp-s3cret reg-s3cret"), "(redacted) (redacted)");
}

TEST(CheckRegistryTest, NamesTheEntryAndNeverWhatFollowsTheUser) {
  struct Case {
    Registry registry;
    std::string error;
  } cases[] = {
      {{1, "ghcr.io", "bot", "GHCR_TOKEN", "pw", true}, ""},
      {{2, "quay.io", "robot", "UNSET", "", true},
       "oci_registries entry 2 (quay.io): the variable it names for user robot holds no password"},
      {{3, "h", "u", "hunter2 with spaces", "", false},
       "oci_registries entry 3 (h) is not HOST=USER:VARIABLE, where VARIABLE names the environment variable that "
       "holds the password"},
      {{4, "", "u", "V", "", false},
       "oci_registries entry 4 is not HOST=USER:VARIABLE, where VARIABLE names the environment variable that holds "
       "the password"},
  };
  for (const Case& c : cases) {
    base::Status s = CheckRegistry(c.registry);
    EXPECT_EQ(s.ok() ? "" : s.message(), c.error) << c.registry.Index;
    EXPECT_THAT(s.message(), Not(HasSubstr("hunter2"))) << "a password written in place of the variable";
  }
}

}  // namespace
}  // namespace verdaline::env
