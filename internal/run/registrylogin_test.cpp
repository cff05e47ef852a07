// The OCI registry login step.
#include "internal/run/registrylogin.h"

#include <string>
#include <vector>

#include "internal/run/step_test_fixture.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;

// No certificate text is set, so no file options follow "login". The exact match on the arguments
// also fails if the password ever turns up among them.
TEST_F(StdinTest, RegistryLoginReadsThePasswordFromStdin) {
  cfg_.OCIRegistry = "registry.example.com:5000";
  cfg_.OCIUsername = "bot";
  cfg_.OCIPassword = "oci-pw";
  cfg_.Namespace = "ns";
  EXPECT_EQ(Input(*NewRegistryLogin(cfg_)), "oci-pw");
  EXPECT_THAT(calls_.back(), ElementsAre("--namespace", "ns", "registry", "login", "registry.example.com:5000",
                                         "--username", "bot", "--password-stdin"));
}

TEST_F(StdinTest, EachEntryOfTheRegistryListLogsInWithThePasswordOfItsVariable) {
  cfg_.OCIRegistry = "ignored.example.com";
  env::Registry entry{2, "quay.io", "robot", "QUAY_TOKEN", "quay-pw", true};
  EXPECT_EQ(Input(*NewRegistryLogin(cfg_, entry)), "quay-pw");
  EXPECT_THAT(calls_.back(), ElementsAre("registry", "login", "quay.io", "--username", "robot", "--password-stdin"));
}

using RegistryLoginTest = HelmStepTest;

TEST_F(RegistryLoginTest, AnEntryThatCannotLogInFailsBeforeHelmRuns) {
  EXPECT_EQ(Failure(*NewRegistryLogin(cfg_, env::Registry{3, "quay.io", "robot", "UNSET", "", true})),
            "oci_registries entry 3 (quay.io): the variable it names for user robot holds no password");
  EXPECT_EQ(Failure(*NewRegistryLogin(cfg_, env::Registry{4, "quay.io", "", "", "", false})),
            "oci_registries entry 4 (quay.io) is not HOST=USER:VARIABLE, where VARIABLE names the environment "
            "variable that holds the password");
}

/// helm answers the version question with `version_`.
class PlainHTTPLoginTest : public VersionedHelmTest {
 protected:
  void SetUp() override {
    VersionedHelmTest::SetUp();
    cfg_.OCIRegistry = "registry.local:5000";
    cfg_.OCIUsername = "bot";
    cfg_.OCIPassword = "pw";
    cfg_.OCIPlainHTTP = true;
  }
};

// Only Helm 4's login takes --plain-http; Helm 3's would go over TLS.
TEST_F(PlainHTTPLoginTest, Helm4GetsPlainHTTPAndHelm3FailsBeforeTheLogin) {
  EXPECT_THAT(Prepared(*NewRegistryLogin(cfg_)),
              ElementsAre("registry", "login", "registry.local:5000", "--username", "bot", "--password-stdin",
                          "--plain-http"));
  EXPECT_THAT(Prepared(*NewRegistryLogin(cfg_, env::Registry{1, "quay.local", "u", "V", "pw", true})),
              ElementsAre("registry", "login", "quay.local", "--username", "u", "--password-stdin", "--plain-http"));
  version_ = "v3.17.3";
  calls_.clear();
  base::Status s = NewRegistryLogin(cfg_)->Prepare();
  EXPECT_EQ(s.message(),
            "oci_plain_http needs Helm 4 to log in to registry.local:5000: the registry login of Helm 3 has no "
            "--plain-http");
  ASSERT_EQ(calls_.size(), 1u) << "only the version was asked";
  EXPECT_EQ(calls_[0][0], "version");
}

}  // namespace
}  // namespace verdaline::run
