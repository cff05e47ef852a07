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

// Order and duplicates are kept, so two repositories show up as `*run.AddRepo` twice. The names
// are copied into strings and so outlive the steps they came from.
std::vector<std::string> names(const Steps& steps) {
  std::vector<std::string> out;
  for (const auto& step : steps) out.emplace_back(step->Name());
  return out;
}

void twoReposAndUpdate(env::Config& cfg) {
  cfg.Repositories = repos({"a=https://a", "b=https://b"});
  cfg.UpdateDependencies = true;
}

// Adds to the two repositories, so a case shows the login ahead of both `AddRepo` steps. No user
// name or password is set and the login is still listed, since a builder validates nothing.
void withRegistry(env::Config& cfg) {
  twoReposAndUpdate(cfg);
  cfg.OCIRegistry = "ghcr.io";
}

void withRegistries(env::Config& cfg) {
  withRegistry(cfg);
  cfg.Registries = {env::Registry{1, "quay.io", "u", "V", "pw", true}, env::Registry{2, "h", "u", "W", "pw", true}};
}

void registriesOnly(env::Config& cfg) {
  cfg.Registries = {env::Registry{1, "quay.io", "u", "V", "pw", true}};
}

void testAfterUpgrade(env::Config& cfg) {
  cfg.Repositories = repos({"a=https://a"});
  cfg.TestAfterUpgrade = true;
}

// The request for a test stays on, so a missing `*run.Test` can only come from the dry run.
void testAfterDryRun(env::Config& cfg) {
  testAfterUpgrade(cfg);
  cfg.DryRun = true;
}

void oneRepo(env::Config& cfg) { cfg.Repositories = repos({"a=https://a"}); }

/// `pending_release` set to `mode`, with an update of the dependencies and a test after the upgrade.
std::function<void(env::Config&)> pending(const char* mode, bool dryRun = false) {
  // Captures by copy because the function runs after `pending` has returned. Of `mode` only the
  // pointer is copied, which is enough for the string literals passed below.
  return [=](env::Config& cfg) {
    cfg.UpdateDependencies = cfg.TestAfterUpgrade = true;
    cfg.PendingRelease = mode;
    // With "rollback", a dry run drops both `ClearPending` and `Test` from the wanted list but
    // keeps `PendingCheck`.
    cfg.DryRun = dryRun;
  };
}

/// `skip_unchanged`, with `pending_release: rollback` and a test after the upgrade.
void skipUnchanged(env::Config& cfg) {
  pending("rollback")(cfg);
  cfg.SkipUnchanged = true;
}

TEST(BuildersTest, StepNames) {
  using Build = Steps (*)(const run::Settings&);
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
      {"one login per registry, oci_registry's first", withRegistries, UpgradeSteps,
       {"*run.InitKube", "*run.RegistryLogin", "*run.RegistryLogin", "*run.RegistryLogin", "*run.AddRepo",
        "*run.AddRepo", "*run.DepUpdate", "*run.Upgrade"}},
      {"one login per registry", withRegistries, LintSteps,
       {"*run.RegistryLogin", "*run.RegistryLogin", "*run.RegistryLogin", "*run.AddRepo", "*run.AddRepo",
        "*run.DepUpdate", "*run.Lint"}},
      {"oci_registries without oci_registry", registriesOnly, DiffSteps,
       {"*run.InitKube", "*run.RegistryLogin", "*run.Diff"}},
      {"no registry login, no repositories", withRegistries, UninstallSteps,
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
      {"pending check just before the upgrade", pending("fail"), UpgradeSteps,
       {"*run.InitKube", "*run.DepUpdate", "*run.PendingCheck", "*run.Upgrade", "*run.Test"}},
      {"wait checks only", pending("wait"), UpgradeSteps,
       {"*run.InitKube", "*run.DepUpdate", "*run.PendingCheck", "*run.Upgrade", "*run.Test"}},
      {"rollback clears after the check", pending("rollback"), UpgradeSteps,
       {"*run.InitKube", "*run.DepUpdate", "*run.PendingCheck", "*run.ClearPending", "*run.Upgrade", "*run.Test"}},
      {"a dry run clears nothing", pending("rollback", true), UpgradeSteps,
       {"*run.InitKube", "*run.DepUpdate", "*run.PendingCheck", "*run.Upgrade"}},
      {"an unknown value is the check's to refuse", pending("Rollback"), UpgradeSteps,
       {"*run.InitKube", "*run.DepUpdate", "*run.PendingCheck", "*run.Upgrade", "*run.Test"}},
      {"no check on uninstall", pending("rollback"), UninstallSteps,
       {"*run.InitKube", "*run.DepUpdate", "*run.Uninstall"}},
      {"the comparison once nothing is pending, just before the upgrade", skipUnchanged, UpgradeSteps,
       {"*run.InitKube", "*run.DepUpdate", "*run.PendingCheck", "*run.ClearPending", "*run.SkipUnchanged",
        "*run.Upgrade", "*run.Test"}},
      {"the diff compares anyway", skipUnchanged, DiffSteps, {"*run.InitKube", "*run.DepUpdate", "*run.Diff"}},
      {"nothing to skip in an uninstall", skipUnchanged, UninstallSteps,
       {"*run.InitKube", "*run.DepUpdate", "*run.Uninstall"}},
  };
  for (const Case& c : cases) {
    env::Config cfg;
    c.settings(cfg);
    EXPECT_EQ(names(c.build(cfg)), c.want) << c.what;
  }
}

}  // namespace
}  // namespace verdaline::helm
