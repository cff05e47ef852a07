// The check before an upgrade for `skip_unchanged`: when the release is
// deployed and the upgrade would deploy exactly what it holds (the same
// chart, values, manifest, hooks and notes, compared from the release's
// status and metadata and the upgrade's server-side dry run, which the diff
// mode runs too), it says so in one line and the run ends there, with no
// revision written and no hook run. A release that is missing, pending or
// failed, and one that cannot be compared, goes on to the upgrade. What it
// compares holds the release's values and is never shown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/env/config.h"
#include "internal/run/ask.h"
#include "internal/run/config.h"
#include "internal/run/repocerts.h"
#include "internal/run/settings.h"
#include "internal/run/step.h"

namespace verdaline::run {

/// Ends the run before an upgrade that would change nothing.
class SkipUnchanged : public Step {
 public:
  base::Status Prepare() override;
  /// Compares; fails only when the run was cancelled meanwhile.
  base::Status Execute() override;
  std::string_view Name() const override { return "*run.SkipUnchanged"; }
  /// Whether the release was up to date, so that nothing after this step runs.
  bool EndsRun() const override { return upToDate_; }

 private:
  friend std::unique_ptr<SkipUnchanged> NewSkipUnchanged(Settings settings, ReleaseReading handOn);
  SkipUnchanged(Settings settings, ReleaseReading handOn)
      : settings_(std::move(settings)), cfg_(newConfig(*settings_)), certs_(newRepoCerts(*settings_)),
        handOn_(std::move(handOn)) {}
  /// Why the release cannot be skipped, or "" when it is up to date at `revision`.
  std::string whyUpgrade(const std::string& status, long long revision);
  /// "release R could not be compared with the upgrade (REASON); upgrading".
  std::string uncompared(const std::string& reason) const;
  /// Writes `line` to the output stream, redacted and escaped.
  void say(const std::string& line) const;

  Settings settings_;
  config cfg_;
  repoCerts certs_;
  ReleaseReading handOn_;         ///< gets the state read, for the upgrade; may be empty
  std::vector<std::string> dryRunArgs_;  ///< helm upgrade --dry-run=server, after the global flags
  bool upToDate_ = false;
};

/// A new check for Config.Release and the upgrade's settings; `handOn` gets
/// the release's state it read, for the upgrade after it.
std::unique_ptr<SkipUnchanged> NewSkipUnchanged(Settings settings, ReleaseReading handOn = {});

}  // namespace verdaline::run
