#include "internal/helm/builders.h"

#include <memory>
#include <optional>

#include "internal/run/addrepo.h"
#include "internal/run/clearpending.h"
#include "internal/run/depaction.h"
#include "internal/run/depupdate.h"
#include "internal/run/diff.h"
#include "internal/run/help.h"
#include "internal/run/initkube.h"
#include "internal/run/lint.h"
#include "internal/run/pendingcheck.h"
#include "internal/run/registrylogin.h"
#include "internal/run/skipunchanged.h"
#include "internal/run/test.h"
#include "internal/run/uninstall.h"
#include "internal/run/upgrade.h"

namespace verdaline::helm {

namespace {

constexpr const char* kTemplateFile = "/root/.kube/config.tpl";
constexpr const char* kConfigFile = "/root/.kube/config";

// The OCI registry logins come first among the helm steps, so that every
// later one can reach oci:// charts and dependencies: oci_registry's, then
// one for each entry of oci_registries.
void registryLogin(Steps& steps, const run::Settings& settings) {
  if (!settings->OCIRegistry.empty()) steps.push_back(run::NewRegistryLogin(settings));
  for (const env::Registry& registry : settings->Registries) steps.push_back(run::NewRegistryLogin(settings, registry));
}

void addRepos(Steps& steps, const run::Settings& settings) {
  for (const env::Repository& repo : settings->Repositories) steps.push_back(run::NewAddRepo(settings, repo));
}

// Just before the upgrade, so that nothing else runs between the check and
// the upgrade; a dry run changes nothing, so it clears nothing either.
void pendingRelease(Steps& steps, const run::Settings& settings) {
  if (settings->PendingRelease.empty()) return;
  // The check hands the state it read last to the clearing step.
  auto reading = std::make_shared<std::optional<helmcli::ReleaseState>>();
  steps.push_back(run::NewPendingCheck(settings, run::kPendingPollInterval, reading));
  if (settings->PendingRelease == "rollback" && !settings->DryRun) steps.push_back(run::NewClearPending(settings, reading));
}

}  // namespace

// Every step a builder makes shares the plan's one copy of the settings.
Steps HelpSteps(const run::Settings& settings) {
  Steps steps;
  steps.push_back(run::NewHelp(settings));
  return steps;
}

namespace {

// What an upgrade does before the upgrade itself, which the diff mode shares.
void beforeUpgrade(Steps& steps, const run::Settings& settings) {
  steps.push_back(run::NewInitKube(settings, kTemplateFile, kConfigFile));
  registryLogin(steps, settings);
  addRepos(steps, settings);
  if (!settings->DependenciesAction.empty()) steps.push_back(run::NewDepAction(settings));
  if (settings->UpdateDependencies) steps.push_back(run::NewDepUpdate(settings));
}

}  // namespace

Steps UpgradeSteps(const run::Settings& settings) {
  Steps steps;
  beforeUpgrade(steps, settings);
  pendingRelease(steps, settings);
  // Last before the upgrade, once nothing is pending any more; it hands the
  // state it read to the upgrade, whose retries compare revisions with it.
  run::ReleaseReading reading;
  if (settings->SkipUnchanged) {
    reading = std::make_shared<std::optional<helmcli::ReleaseState>>();
    steps.push_back(run::NewSkipUnchanged(settings, reading));
  }
  steps.push_back(run::NewUpgrade(settings, reading));
  // A dry run deployed nothing whose tests could run.
  if (settings->TestAfterUpgrade && !settings->DryRun) steps.push_back(run::NewTest(settings));
  return steps;
}

Steps DiffSteps(const run::Settings& settings) {
  Steps steps;
  beforeUpgrade(steps, settings);
  steps.push_back(run::NewDiff(settings));
  return steps;
}

Steps UninstallSteps(const run::Settings& settings) {
  Steps steps;
  steps.push_back(run::NewInitKube(settings, kTemplateFile, kConfigFile));
  if (settings->UpdateDependencies) steps.push_back(run::NewDepUpdate(settings));
  steps.push_back(run::NewUninstall(settings));
  return steps;
}

Steps LintSteps(const run::Settings& settings) {
  Steps steps;
  registryLogin(steps, settings);
  addRepos(steps, settings);
  if (settings->UpdateDependencies) steps.push_back(run::NewDepUpdate(settings));
  steps.push_back(run::NewLint(settings));
  return steps;
}

}  // namespace verdaline::helm
