#include "internal/helmcli/helmenv.h"

#include <cstdlib>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/scoped_env.h"
#include "internal/base/scoped_temp_dir.h"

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

TEST(HelmPluginFoldersTest, TheListGivenElseHelmsOwnFolderAsHelmFindsIt) {
  struct Case {
    std::map<std::string_view, std::string> given;
    std::string want;
  } cases[] = {
      {{{"HOME", "/root"}}, "/root/.local/share/helm/plugins"},
      {{{"HOME", "/root"}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg/helm/plugins"},
      {{{"XDG_DATA_HOME", "/xdg"}, {"HELM_DATA_HOME", "/data"}}, "/data/plugins"},
      {{{"HELM_DATA_HOME", "/data"}, {"HELM_PLUGINS", "/a:/b"}}, "/a:/b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HelmPluginFolders([&](std::string_view name) {
                auto it = c.given.find(name);
                return it == c.given.end() ? std::string() : it->second;
              }),
              c.want);
  }
}

// The user's plugins stay on the list, behind the run's own folder.
TEST(UsePluginFolderTest, PutsTheFolderFirstOnce) {
  base::ScopedTempDir home;
  base::ScopedEnv env({"HOME=" + home.Path().string(), "HELM_PLUGINS=/mine"});
  UsePluginFolder("/run/plugins");
  EXPECT_STREQ(std::getenv("HELM_PLUGINS"), "/run/plugins:/mine");
  UsePluginFolder("/run/plugins");
  EXPECT_STREQ(std::getenv("HELM_PLUGINS"), "/run/plugins:/mine") << "not added twice";
}

}  // namespace
}  // namespace verdaline::helmcli
