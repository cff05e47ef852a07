#include "internal/helmcli/helmenv.h"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace verdaline::helmcli {
namespace {

TEST(HelmFolderVariablesTest, MovesOnlyTheFoldersTheEnvironmentLeavesToHome) {
  struct Case {
    std::set<std::string_view> given;
    std::vector<std::string> want;
  } cases[] = {
      {{},
       {"HELM_CONFIG_HOME=/p/config", "HELM_CACHE_HOME=/p/cache", "HELM_DATA_HOME=/p/data",
        "HELM_REGISTRY_CONFIG=/p/config/registry/config.json"}},
      // A configuration folder of the user's keeps the registry file in it.
      {{"HELM_CONFIG_HOME"}, {"HELM_CACHE_HOME=/p/cache", "HELM_DATA_HOME=/p/data"}},
      {{"XDG_CONFIG_HOME"}, {"HELM_CACHE_HOME=/p/cache", "HELM_DATA_HOME=/p/data"}},
      {{"XDG_CACHE_HOME", "HELM_DATA_HOME"},
       {"HELM_CONFIG_HOME=/p/config", "HELM_REGISTRY_CONFIG=/p/config/registry/config.json"}},
      {{"HELM_REGISTRY_CONFIG"}, {"HELM_CONFIG_HOME=/p/config", "HELM_CACHE_HOME=/p/cache", "HELM_DATA_HOME=/p/data"}},
      {{"HELM_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HelmFolderVariables("/p", [&](std::string_view name) { return c.given.contains(name); }), c.want)
        << ::testing::PrintToString(c.given);
  }
}

}  // namespace
}  // namespace verdaline::helmcli
