// The diff step: what an upgrade would change, before it changes it. It asks
// helm for the release's deployed manifest and for the manifest the upgrade
// would apply (a server-side dry run, read as JSON), and prints per resource
// what would be added, changed and removed, with every Secret value masked.
// Nothing in the cluster changes.
#pragma once

#include <optional>

#include "internal/diff/report.h"
#include "internal/env/config.h"
#include "internal/run/helmstep.h"
#include "internal/run/repocerts.h"

namespace verdaline::run {

/// Compares a release with what an upgrade of it would apply.
class Diff : public Step {
 public:
  base::Status Prepare() override;
  base::Status Execute() override;
  std::string_view Name() const override { return "*run.Diff"; }
  /// 2 when `diff_exit_code` is on and the upgrade would change something, else 0.
  int ExitStatus() const override { return exitStatus_; }
  /// The counts of the comparison, once it was made.
  void Summarize(RunSummary& summary) const override;

 private:
  friend std::unique_ptr<Diff> NewDiff(Settings settings);
  explicit Diff(Settings settings)
      : settings_(std::move(settings)), cfg_(newConfig(*settings_)), certs_(newRepoCerts(*settings_)) {}
  /// The deployed manifest; a release that does not exist has an empty one.
  base::Result<std::string> deployedManifest();
  /// The manifest the upgrade would apply.
  base::Result<std::string> upgradeManifest();

  Settings settings_;
  config cfg_;
  repoCerts certs_;
  std::unique_ptr<cmd> get_;     ///< helm get manifest; empty until Prepare
  std::unique_ptr<cmd> dryRun_;  ///< helm upgrade --dry-run=server; empty until Prepare
  int exitStatus_ = 0;
  std::optional<diff::Summary> counts_;  ///< what the comparison counted; empty until it was made
};

/// A new diff step for the settings record.
std::unique_ptr<Diff> NewDiff(Settings settings);

}  // namespace verdaline::run
