#include "internal/helm/builders.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace verdaline::helm {
namespace {

/// The repository list `specs` as the settings parse it.
std::vector<env::Repository> repos(std::initializer_list<const char*> specs) {
  std::vector<env::Repository> out;
  for (const char* spec : specs) out.push_back(env::ParseRepository(spec));
  return out;
}

std::vector<std::string> names(const Steps& steps) {
  std::vector<std::string> out;
  for (const auto& step : steps) out.emplace_back(step->Name());
  return out;
}

void twoReposAndUpdate(env::Config& cfg) {
  cfg.Repositories = repos({"a=https://a", "b=https://b"});
  cfg.UpdateDependencies = true;
}

void withRegistry(env::Config& cfg) {
  twoReposAndUpdate(cfg);
  cfg.OCIRegistry = "ghcr.io";
}

void testAfterUpgrade(env::Config& cfg) {
  cfg.Repositories = repos({"a=https://a"});
  cfg.TestAfterUpgrade = true;
}

void testAfterDryRun(env::Config& cfg) {
  testAfterUpgrade(cfg);
  cfg.DryRun = true;
}

void oneRepo(env::Config& cfg) { cfg.Repositories = repos({"a=https://a"}); }

TEST(BuildersTest, StepNames) {
  using Build = Steps (*)(const env::Config&);
  struct Case {
    const char* what;
    std::function<void(env::Config&)> settings;
    Build build;
    std::vector<std::string> want;
  } cases[] = {
      {"repositories and update", twoReposAndUpdate, UpgradeSteps,
       {"*run.InitKube", "*run.AddRepo", "*run.AddRepo", "*run.DepUpdate", "*run.Upgrade"}},
      {"registry login first among helm steps", withRegistry, UpgradeSteps,
       {"*run.InitKube", "*run.RegistryLogin", "*run.AddRepo", "*run.AddRepo", "*run.DepUpdate",
        "*run.Upgrade"}},
      {"registry login first among helm steps", withRegistry, LintSteps,
       {"*run.RegistryLogin", "*run.AddRepo", "*run.AddRepo", "*run.DepUpdate", "*run.Lint"}},
      {"no registry login, no repositories", withRegistry, UninstallSteps,
       {"*run.InitKube", "*run.DepUpdate", "*run.Uninstall"}},
      {"help only", withRegistry, HelpSteps, {"*run.Help"}},
      {"test after the upgrade", testAfterUpgrade, UpgradeSteps,
       {"*run.InitKube", "*run.AddRepo", "*run.Upgrade", "*run.Test"}},
      {"no test without an upgrade", testAfterUpgrade, UninstallSteps,
       {"*run.InitKube", "*run.Uninstall"}},
      {"no test without an upgrade", testAfterUpgrade, LintSteps, {"*run.AddRepo", "*run.Lint"}},
      {"no test after a dry run", testAfterDryRun, UpgradeSteps,
       {"*run.InitKube", "*run.AddRepo", "*run.Upgrade"}},
      {"no test unless asked", oneRepo, UpgradeSteps, {"*run.InitKube", "*run.AddRepo", "*run.Upgrade"}},
      {"the upgrade's steps before it, then the diff", withRegistry, DiffSteps,
       {"*run.InitKube", "*run.RegistryLogin", "*run.AddRepo", "*run.AddRepo", "*run.DepUpdate", "*run.Diff"}},
      {"no test after a diff", testAfterUpgrade, DiffSteps, {"*run.InitKube", "*run.AddRepo", "*run.Diff"}},
  };
  for (const Case& c : cases) {
    env::Config cfg;
    c.settings(cfg);
    EXPECT_EQ(names(c.build(cfg)), c.want) << c.what;
  }
}

}  // namespace
}  // namespace verdaline::helm
