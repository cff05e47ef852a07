#include "internal/run/upgrade.h"

#include <fmt/format.h>

#include "internal/run/helmversion.h"
#include "internal/run/valueflags.h"

namespace verdaline::run {

std::unique_ptr<Upgrade> NewUpgrade(Settings settings) {
  return std::unique_ptr<Upgrade>(new Upgrade(std::move(settings)));
}

// Helm 4 takes the Helm 3 names too, but warns that they are deprecated. Its
// bare --wait means --wait=watcher, which is what wait_for_upgrade asks for.
std::vector<std::string> Upgrade::arguments(bool helm4) const {
  const env::Config& s = *settings_;
  std::vector<std::string> args = {"upgrade", "--install"};
  if (!s.ChartVersion.empty()) args.insert(args.end(), {"--version", s.ChartVersion});
  if (s.DryRun) args.push_back(helm4 ? "--dry-run=client" : "--dry-run");
  if (s.Wait) args.push_back("--wait");
  if (s.ReuseValues) args.push_back("--reuse-values");
  if (!s.Timeout.empty()) args.insert(args.end(), {"--timeout", s.Timeout});
  if (s.Force) args.push_back(helm4 ? "--force-replace" : "--force");
  if (s.AtomicUpgrade) args.push_back(helm4 ? "--rollback-on-failure" : "--atomic");
  if (s.CleanupOnFail) args.push_back("--cleanup-on-fail");
  AppendValueFlags(args, s);
  for (std::string& flag : certs_.flags()) args.push_back(std::move(flag));
  if (s.CreateNamespace) args.push_back("--create-namespace");
  if (!s.HistoryMax.empty()) args.insert(args.end(), {"--history-max", s.HistoryMax});
  if (s.SkipCRDs) args.push_back("--skip-crds");
  if (s.WaitForJobs) args.push_back("--wait-for-jobs");
  if (!s.Description.empty()) args.insert(args.end(), {"--description", s.Description});
  args.insert(args.end(), s.ExtraArgs.begin(), s.ExtraArgs.end());
  args.push_back(s.Release);
  args.push_back(s.Chart);
  return args;
}

std::string Upgrade::renamedSettings() const {
  std::vector<std::string_view> names;
  if (settings_->DryRun) names.push_back("dry_run");
  if (settings_->Force) names.push_back("force_upgrade");
  if (settings_->AtomicUpgrade) names.push_back("atomic_upgrade");
  if (names.size() < 2) return names.empty() ? "" : std::string(names[0]);
  return fmt::format("{} and {}", fmt::join(names.begin(), names.end() - 1, ", "), names.back());
}

base::Status Upgrade::Prepare() {
  if (settings_->Chart.empty()) return base::Status::Error("chart is required");
  if (settings_->Release.empty()) return base::Status::Error("release is required");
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
