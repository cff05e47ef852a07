#include "internal/run/skipunchanged.h"

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/helmcli/releasechanges.h"
#include "internal/run/dryrun.h"
#include "internal/run/upgrade.h"
#include "internal/sys/signals.h"

namespace verdaline::run {

namespace {

// "the values", "the values and the manifest", "the chart, the values and the manifest".
std::string listed(const std::vector<std::string>& parts) {
  if (parts.size() <= 1) return parts.empty() ? "" : parts[0];
  std::vector<std::string> head(parts.begin(), parts.end() - 1);
  return fmt::format("{} and {}", fmt::join(head, ", "), parts.back());
}

}  // namespace

std::unique_ptr<SkipUnchanged> NewSkipUnchanged(Settings settings, ReleaseReading handOn) {
  return std::unique_ptr<SkipUnchanged>(new SkipUnchanged(std::move(settings), std::move(handOn)));
}

// The dry run is the diff mode's: the upgrade's own options that shape the
// manifest, none of which Helm 4 names otherwise.
base::Status SkipUnchanged::Prepare() {
  if (settings_->Chart.empty()) return base::Status::Error("chart is required");
  if (settings_->Release.empty()) return base::Status::Error("release is required");
  base::Result<std::vector<std::string>> dryRun = PrepareDryRun(*settings_, cfg_, certs_);
  if (!dryRun.ok()) return dryRun.status();
  dryRunArgs_ = std::move(*dryRun);
  return base::Status();
}

void SkipUnchanged::say(const std::string& line) const {
  if (cfg_.out != nullptr) (void)cfg_.out->Write(base::EscapeUnprintable(cfg_.secrets.Redact(line)) + "\n");
}

std::string SkipUnchanged::uncompared(const std::string& reason) const {
  return fmt::format("release {} could not be compared with the upgrade ({}); upgrading", settings_->Release, reason);
}

// Only a release that is deployed can be up to date.
base::Status SkipUnchanged::Execute() {
  const std::string& release = settings_->Release;
  std::string status;
  base::Result<helmcli::ReleaseState> state = ReadReleaseState(cfg_, release, &status);
  if (state.ok() && handOn_) *handOn_ = *state;
  std::string why;
  if (!state.ok()) {
    why = uncompared(state.status().message());
  } else if (!state->exists) {
    why = state->notFound ? fmt::format("release {} is not installed; installing", release)
                          : uncompared("helm status: " + state->failure);
  } else if (state->status != "deployed") {
    why = fmt::format("release {} is {} at revision {}; upgrading", release, state->status, state->version);
  } else {
    why = whyUpgrade(status, state->version);
  }
  // A run cancelled meanwhile goes no further.
  if (int sig = sys::CancellationSignal(); sig != 0) return base::Status::Error(sys::StoppedBySignal(sig));
  upToDate_ = why.empty();
  say(upToDate_ ? fmt::format("release {} is up to date at revision {}; nothing to upgrade", release, state->version)
                : why);
  return base::Status();
}

// Every answer read here holds the release's values; helm's complaints are
// shown redacted, as the diff mode shows them.
std::string SkipUnchanged::whyUpgrade(const std::string& status, long long revision) {
  const std::string& release = settings_->Release;
  base::Result<Answer> metadata =
      AskHelm(cfg_, {"get", "metadata", release, "--output", "json"}, "reading the release's chart");
  if (!metadata.ok()) return uncompared(metadata.status().message());
  if (metadata->Failed()) {
    if (cfg_.err != nullptr) (void)cfg_.err->Write(settings_->Secrets.Redact(metadata->err));
    return uncompared("helm get metadata: " + metadata->status.message());
  }
  base::Result<Answer> dryRun = AskHelm(cfg_, dryRunArgs_, "the upgrade's dry run");
  if (!dryRun.ok()) return uncompared(dryRun.status().message());
  if (cfg_.err != nullptr && !dryRun->err.empty()) (void)cfg_.err->Write(settings_->Secrets.Redact(dryRun->err));
  if (dryRun->Failed()) return uncompared("the upgrade's dry run: " + dryRun->status.message());
  base::Result<std::vector<std::string>> changes = helmcli::ReleaseChanges({status, metadata->out}, dryRun->out);
  if (!changes.ok()) return uncompared(changes.status().message());
  if (changes->empty()) return "";
  return fmt::format("release {}: the upgrade changes {} of revision {}; upgrading", release, listed(*changes),
                     revision);
}

}  // namespace verdaline::run
