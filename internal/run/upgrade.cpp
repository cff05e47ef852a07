#include "internal/run/upgrade.h"

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/files/secretvaluesfile.h"
#include "internal/helmcli/atomicoutcome.h"
#include "internal/helmcli/helm4flags.h"
#include "internal/helmcli/helmversion.h"
#include "internal/helmcli/valueflags.h"
#include "internal/run/ask.h"
#include "internal/run/explain.h"
#include "internal/sys/signals.h"

namespace verdaline::run {

std::unique_ptr<Upgrade> NewUpgrade(Settings settings, ReleaseReading handedOn) {
  return std::unique_ptr<Upgrade>(new Upgrade(std::move(settings), std::move(handedOn)));
}

namespace {

// Whether `state` tells the release's revision: one that exists, or none.
bool known(const base::Result<helmcli::ReleaseState>& state) {
  return state.ok() && (state->exists || state->notFound);
}

std::string unknownBecause(const base::Result<helmcli::ReleaseState>& state) {
  return state.ok() ? "helm status: " + state->failure : state.status().message();
}

// Why a failed try that left the release in `after` must not be tried
// again, or "" when it wrote no revision.
std::string newRevision(const base::Result<helmcli::ReleaseState>& before,
                        const base::Result<helmcli::ReleaseState>& after) {
  if (!known(before)) return fmt::format("the release's revision before it is unknown ({})", unknownBecause(before));
  if (!known(after)) return fmt::format("the release's revision after it is unknown ({})", unknownBecause(after));
  if (before->exists == after->exists && before->version == after->version) return "";
  if (!after->exists) return "the release's revisions are gone";
  return fmt::format("it wrote revision {} ({})", after->version, base::EscapeUnprintable(after->status));
}

}  // namespace

// Helm 4 takes the Helm 3 names too, but warns that they are deprecated. Its
// bare --wait means --wait=watcher, which is what wait_for_upgrade asks for.
// Each option is added with its setting; the dry run keeps those whose rows
// say kShapesManifest.
std::vector<std::string> UpgradeArguments(const env::Config& s, const repoCerts& certs,
                                          const std::string& secretValuesFile, const UpgradeFiles& files, bool helm4,
                                          UpgradeFor use) {
  using C = env::Config;
  using helmcli::OptionList;
  OptionList args = use == UpgradeFor::dryRun
                        ? OptionList({"upgrade", "--install", "--dry-run=server", "--output", "json"},
                                     OptionList::Takes::manifestShaping)
                        : OptionList({"upgrade", "--install"}, OptionList::Takes::every);
  if (!s.ChartVersion.empty()) args.Add(&C::ChartVersion, {"--version", s.ChartVersion});
  if (s.DryRun) args.Add(&C::DryRun, {helm4 ? "--dry-run=client" : "--dry-run"});
  if (s.Wait || helmcli::WaitImplied(s, helm4)) args.Add(&C::Wait, {helmcli::WaitFlag(s, helm4)});
  if (s.ReuseValues) args.Add(&C::ReuseValues, {"--reuse-values"});
  if (!s.Timeout.empty()) args.Add(&C::Timeout, {"--timeout", s.Timeout});
  if (s.Force) args.Add(&C::Force, {helm4 ? "--force-replace" : "--force"});
  if (s.AtomicUpgrade) args.Add(&C::AtomicUpgrade, {helm4 ? "--rollback-on-failure" : "--atomic"});
  if (s.CleanupOnFail) args.Add(&C::CleanupOnFail, {"--cleanup-on-fail"});
  helmcli::AppendValueFlags(args, s, secretValuesFile);
  args.Add(&C::RepoCertificate, certs.clientFlags());
  args.Add(&C::RepoCACertificate, certs.caFlags());
  if (s.CreateNamespace) args.Add(&C::CreateNamespace, {"--create-namespace"});
  if (!s.HistoryMax.empty()) args.Add(&C::HistoryMax, {"--history-max", s.HistoryMax});
  if (s.SkipCRDs) args.Add(&C::SkipCRDs, {"--skip-crds"});
  if (s.WaitForJobs) args.Add(&C::WaitForJobs, {"--wait-for-jobs"});
  if (!s.Description.empty()) args.Add(&C::Description, {"--description", s.Description});
  if (!s.ServerSide.empty()) args.Add(&C::ServerSide, {"--server-side=" + s.ServerSide});
  if (s.ForceConflicts) args.Add(&C::ForceConflicts, {"--force-conflicts"});
  if (!files.postRenderer.empty()) args.Add(&C::PostRenderer, {"--post-renderer", files.postRenderer});
  // One argument each, so that helm never takes an argument such as --debug for its own flag.
  for (const std::string& arg : s.PostRendererArgs) args.Add(&C::PostRendererArgs, {"--post-renderer-args=" + arg});
  if (s.TakeOwnership) args.Add(&C::TakeOwnership, {"--take-ownership"});
  if (s.ResetThenReuseValues) args.Add(&C::ResetThenReuseValues, {"--reset-then-reuse-values"});
  for (const std::string& label : s.Labels) args.Add(&C::Labels, {"--labels", label});
  if (s.Verify) args.Add(&C::Verify, {"--verify"});
  if (!files.keyring.empty()) args.Add(&C::Keyring, {"--keyring", files.keyring});
  if (s.OCIPlainHTTP) args.Add(&C::OCIPlainHTTP, {"--plain-http"});
  args.Add(&C::ExtraArgs, s.ExtraArgs);
  args.Add(&C::Release, {s.Release});
  args.Add(&C::Chart, {s.Chart});
  return std::move(args).Take();
}

// The settings whose rows say that Helm 4 renamed their option, or that only
// Helm 4 has it.
std::string Upgrade::whyAskTheVersion() const {
  std::vector<std::string> reasons;
  if (std::vector<std::string> renamed = helmcli::RenamedInHelm4(*settings_); !renamed.empty()) {
    reasons.push_back("Helm 4 has other flag names for " + helmcli::JoinedNames(renamed));
  }
  if (std::vector<std::string> only = helmcli::Helm4Settings(*settings_); !only.empty()) {
    reasons.push_back(fmt::format("{} {} on Helm 4", helmcli::JoinedNames(only), only.size() == 1 ? "depends" : "depend"));
  }
  if (!settings_->PostRenderer.empty()) reasons.push_back(std::string(kPostRendererReason));
  return fmt::format("{}", fmt::join(reasons, "; "));
}

base::Status Upgrade::Prepare() {
  if (settings_->Chart.empty()) return base::Status::Error("chart is required");
  if (settings_->Release.empty()) return base::Status::Error("release is required");
  if (base::Status s = helmcli::CheckHelm4Values(*settings_); !s.ok()) return s;
  if (base::Status s = PrepareRetries("helm upgrade " + settings_->Release); !s.ok()) return s;
  int major = 3;
  if (std::string why = whyAskTheVersion(); !why.empty()) {
    base::Result<int> found = HelmMajorVersion(cfg_, why);
    if (!found.ok()) return found.status();
    major = *found;
  }
  if (base::Status s = helmcli::CheckHelm4Available(*settings_, major); !s.ok()) return s;
  base::Result<UpgradeFiles> made = PrepareUpgradeFiles(*settings_, cfg_, major);
  if (!made.ok()) return made.status();
  files_ = std::move(*made);
  if (base::Status s = certs_.write(); !s.ok()) return s;
  base::Result<std::string> secretFile = files::WriteSecretValues(settings_->SecretValues, cfg_.Tracer());
  if (!secretFile.ok()) return secretFile.status();
  secretValuesFile_ = std::move(*secretFile);
  PrepareCommand(UpgradeArguments(*settings_, certs_, secretValuesFile_, files_, major >= 4, UpgradeFor::upgrade));
  return base::Status();
}

base::Result<helmcli::ReleaseState> Upgrade::stateBefore() {
  if (handedOn_ && handedOn_->has_value()) return **handedOn_;
  return ReadReleaseState(cfg_, settings_->Release);
}

// A try that failed is tried again only when the release's revision is what
// it was before, read with the one status reader before the first try and
// after each failure. A failed atomic upgrade may have been rolled back or
// not; the run's last line says which. A cancelled run asks helm nothing more.
base::Status Upgrade::Execute() {
  RetryCheck wroteNothing;
  std::optional<base::Result<helmcli::ReleaseState>> before;
  if (Retries()) {
    before = stateBefore();
    wroteNothing = [&] {
      // Without a revision to compare with, no reading after the try tells.
      if (!known(*before)) return newRevision(*before, *before);
      base::Result<helmcli::ReleaseState> after = ReadReleaseState(cfg_, settings_->Release);
      std::string why = newRevision(*before, after);
      before = std::move(after);
      return why;
    };
  }
  base::Status s = RunRetried(wroteNothing);
  if (!s.ok() && !settings_->DryRun && HelmReportedFailure()) ExplainFailure(cfg_, *settings_, FailedStep::upgrade);
  if (s.ok() || !settings_->AtomicUpgrade || sys::CancellationSignal() != 0) return s;
  std::string outcome = helmcli::AtomicOutcome(settings_->Release, ReadReleaseState(cfg_, settings_->Release));
  return base::Status::Error(fmt::format("{}\n{}", s.message(), outcome));
}

}  // namespace verdaline::run
