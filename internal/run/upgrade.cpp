#include "internal/run/upgrade.h"

#include <fmt/format.h>

#include "internal/files/secretvaluesfile.h"
#include "internal/helmcli/atomicoutcome.h"
#include "internal/helmcli/helm4flags.h"
#include "internal/helmcli/helmversion.h"
#include "internal/helmcli/valueflags.h"
#include "internal/run/ask.h"
#include "internal/sys/signals.h"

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
  if (s.Wait || helmcli::WaitImplied(s, helm4)) args.push_back(helmcli::WaitFlag(s, helm4));
  if (s.ReuseValues) args.push_back("--reuse-values");
  if (!s.Timeout.empty()) args.insert(args.end(), {"--timeout", s.Timeout});
  if (s.Force) args.push_back(helm4 ? "--force-replace" : "--force");
  if (s.AtomicUpgrade) args.push_back(helm4 ? "--rollback-on-failure" : "--atomic");
  if (s.CleanupOnFail) args.push_back("--cleanup-on-fail");
  helmcli::AppendValueFlags(args, s, secretValuesFile_);
  for (std::string& flag : certs_.flags()) args.push_back(std::move(flag));
  if (s.CreateNamespace) args.push_back("--create-namespace");
  if (!s.HistoryMax.empty()) args.insert(args.end(), {"--history-max", s.HistoryMax});
  if (s.SkipCRDs) args.push_back("--skip-crds");
  if (s.WaitForJobs) args.push_back("--wait-for-jobs");
  if (!s.Description.empty()) args.insert(args.end(), {"--description", s.Description});
  helmcli::AppendApplyFlags(args, s);
  args.insert(args.end(), s.ExtraArgs.begin(), s.ExtraArgs.end());
  args.push_back(s.Release);
  args.push_back(s.Chart);
  return args;
}

std::string Upgrade::whyAskTheVersion() const {
  std::vector<std::string_view> renamed;
  if (settings_->DryRun) renamed.push_back("dry_run");
  if (settings_->Force) renamed.push_back("force_upgrade");
  if (settings_->AtomicUpgrade) renamed.push_back("atomic_upgrade");
  std::vector<std::string> reasons;
  if (!renamed.empty()) reasons.push_back("Helm 4 has other flag names for " + helmcli::JoinedNames(renamed));
  if (std::vector<std::string_view> only = helmcli::Helm4Settings(*settings_); !only.empty()) {
    reasons.push_back(fmt::format("{} {} on Helm 4", helmcli::JoinedNames(only), only.size() == 1 ? "depends" : "depend"));
  }
  return fmt::format("{}", fmt::join(reasons, "; "));
}

base::Status Upgrade::Prepare() {
  if (settings_->Chart.empty()) return base::Status::Error("chart is required");
  if (settings_->Release.empty()) return base::Status::Error("release is required");
  if (base::Status s = helmcli::CheckHelm4Values(*settings_); !s.ok()) return s;
  int major = 3;
  if (std::string why = whyAskTheVersion(); !why.empty()) {
    base::Result<int> found = HelmMajorVersion(cfg_, why);
    if (!found.ok()) return found.status();
    major = *found;
  }
  if (base::Status s = helmcli::CheckHelm4Available(*settings_, major); !s.ok()) return s;
  if (base::Status s = certs_.write(); !s.ok()) return s;
  base::Result<std::string> secretFile = files::WriteSecretValues(settings_->SecretValues, cfg_.Tracer());
  if (!secretFile.ok()) return secretFile.status();
  secretValuesFile_ = std::move(*secretFile);
  PrepareCommand(arguments(major >= 4));
  return base::Status();
}

// A failed atomic upgrade may have been rolled back or not; the run's last
// line says which. A cancelled run asks helm nothing more.
base::Status Upgrade::Execute() {
  base::Status s = cmd_->Run();
  if (s.ok() || !settings_->AtomicUpgrade || sys::CancellationSignal() != 0) return s;
  std::string outcome = helmcli::AtomicOutcome(settings_->Release, ReadReleaseState(cfg_, settings_->Release));
  return base::Status::Error(fmt::format("{}\n{}", s.message(), outcome));
}

}  // namespace verdaline::run
