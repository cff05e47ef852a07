#include "internal/helm/builders.h"

#include "internal/run/addrepo.h"
#include "internal/run/depaction.h"
#include "internal/run/depupdate.h"
#include "internal/run/help.h"
#include "internal/run/initkube.h"
#include "internal/run/lint.h"
#include "internal/run/registrylogin.h"
#include "internal/run/test.h"
#include "internal/run/uninstall.h"
#include "internal/run/upgrade.h"

namespace verdaline::helm {

namespace {

constexpr const char* kTemplateFile = "/root/.kube/config.tpl";
constexpr const char* kConfigFile = "/root/.kube/config";

// The OCI registry login comes first among the helm steps, so that every
// later one can reach oci:// charts and dependencies.
void registryLogin(Steps& steps, const env::Config& cfg) {
  if (!cfg.OCIRegistry.empty()) steps.push_back(run::NewRegistryLogin(cfg));
}

void addRepos(Steps& steps, const env::Config& cfg) {
  for (const std::string& repo : cfg.AddRepos) steps.push_back(run::NewAddRepo(cfg, repo));
}

}  // namespace

Steps HelpSteps(const env::Config& cfg) {
  Steps steps;
  steps.push_back(run::NewHelp(cfg));
  return steps;
}

Steps UpgradeSteps(const env::Config& cfg) {
  Steps steps;
  steps.push_back(run::NewInitKube(cfg, kTemplateFile, kConfigFile));
  registryLogin(steps, cfg);
  addRepos(steps, cfg);
  if (!cfg.DependenciesAction.empty()) steps.push_back(run::NewDepAction(cfg));
  if (cfg.UpdateDependencies) steps.push_back(run::NewDepUpdate(cfg));
  steps.push_back(run::NewUpgrade(cfg));
  // A dry run deployed nothing whose tests could run.
  if (cfg.TestAfterUpgrade && !cfg.DryRun) steps.push_back(run::NewTest(cfg));
  return steps;
}

Steps UninstallSteps(const env::Config& cfg) {
  Steps steps;
  steps.push_back(run::NewInitKube(cfg, kTemplateFile, kConfigFile));
  if (cfg.UpdateDependencies) steps.push_back(run::NewDepUpdate(cfg));
  steps.push_back(run::NewUninstall(cfg));
  return steps;
}

Steps LintSteps(const env::Config& cfg) {
  Steps steps;
  registryLogin(steps, cfg);
  addRepos(steps, cfg);
  if (cfg.UpdateDependencies) steps.push_back(run::NewDepUpdate(cfg));
  steps.push_back(run::NewLint(cfg));
  return steps;
}

}  // namespace verdaline::helm
