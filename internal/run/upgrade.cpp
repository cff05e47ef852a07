#include "internal/run/upgrade.h"

#include <fmt/format.h>

#include "internal/run/helmversion.h"
#include "internal/run/valueflags.h"

namespace verdaline::run {

std::unique_ptr<Upgrade> NewUpgrade(const env::Config& cfg) {
  std::unique_ptr<Upgrade> u(new Upgrade(newConfig(cfg), newRepoCerts(cfg)));
  u->chart_ = cfg.Chart;
  u->release_ = cfg.Release;
  u->chartVersion_ = cfg.ChartVersion;
  u->dryRun_ = cfg.DryRun;
  u->wait_ = cfg.Wait;
  u->values_ = cfg.Values;
  u->stringValues_ = cfg.StringValues;
  u->valuesFiles_ = cfg.ValuesFiles;
  u->reuseValues_ = cfg.ReuseValues;
  u->timeout_ = cfg.Timeout;
  u->force_ = cfg.Force;
  u->atomic_ = cfg.AtomicUpgrade;
  u->cleanupOnFail_ = cfg.CleanupOnFail;
  u->createNamespace_ = cfg.CreateNamespace;
  u->historyMax_ = cfg.HistoryMax;
  u->skipCRDs_ = cfg.SkipCRDs;
  u->waitForJobs_ = cfg.WaitForJobs;
  u->description_ = cfg.Description;
  u->extraArgs_ = cfg.ExtraArgs;
  return u;
}

// Helm 4 takes the Helm 3 names too, but warns that they are deprecated. Its
// bare --wait means --wait=watcher, which is what wait_for_upgrade asks for.
std::vector<std::string> Upgrade::arguments(bool helm4) const {
  std::vector<std::string> args = {"upgrade", "--install"};
  if (!chartVersion_.empty()) args.insert(args.end(), {"--version", chartVersion_});
  if (dryRun_) args.push_back(helm4 ? "--dry-run=client" : "--dry-run");
  if (wait_) args.push_back("--wait");
  if (reuseValues_) args.push_back("--reuse-values");
  if (!timeout_.empty()) args.insert(args.end(), {"--timeout", timeout_});
  if (force_) args.push_back(helm4 ? "--force-replace" : "--force");
  if (atomic_) args.push_back(helm4 ? "--rollback-on-failure" : "--atomic");
  if (cleanupOnFail_) args.push_back("--cleanup-on-fail");
  AppendValueFlags(args, values_, stringValues_, valuesFiles_);
  for (std::string& flag : certs_.flags()) args.push_back(std::move(flag));
  if (createNamespace_) args.push_back("--create-namespace");
  if (!historyMax_.empty()) args.insert(args.end(), {"--history-max", historyMax_});
  if (skipCRDs_) args.push_back("--skip-crds");
  if (waitForJobs_) args.push_back("--wait-for-jobs");
  if (!description_.empty()) args.insert(args.end(), {"--description", description_});
  args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
  args.push_back(release_);
  args.push_back(chart_);
  return args;
}

std::string Upgrade::renamedSettings() const {
  std::vector<std::string_view> names;
  if (dryRun_) names.push_back("dry_run");
  if (force_) names.push_back("force_upgrade");
  if (atomic_) names.push_back("atomic_upgrade");
  if (names.size() < 2) return names.empty() ? "" : std::string(names[0]);
  return fmt::format("{} and {}", fmt::join(names.begin(), names.end() - 1, ", "), names.back());
}

base::Status Upgrade::Prepare() {
  if (chart_.empty()) return base::Status::Error("chart is required");
  if (release_.empty()) return base::Status::Error("release is required");
  if (base::Status s = certs_.write(); !s.ok()) return s;
  int major = 3;
  if (std::string renamed = renamedSettings(); !renamed.empty()) {
    base::Result<int> found = HelmMajorVersion(cfg_, renamed);
    if (!found.ok()) return found.status();
    major = *found;
  }
  PrepareCommand(arguments(major >= 4));
  return base::Status();
}

}  // namespace verdaline::run
