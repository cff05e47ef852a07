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

}  // namespace
}  // namespace verdaline::run
