// Clears a release that a helm left pending, for `pending_release:
// rollback`, after the check has waited as long as it should: a pending
// upgrade, rollback or install is rolled back to the newest earlier
// revision that was deployed once (deployed, superseded or uninstalled with
// its history kept), `helm rollback [--wait] [--timeout T] RELEASE
// REVISION`; a pending install of which no earlier revision was ever
// deployed, a first install above all, is uninstalled, `helm uninstall
// [--wait] [--timeout T] RELEASE`. It takes the release's state from the
// check before it, or reads it itself, and does nothing when it is not pending.
#pragma once

#include "internal/env/config.h"
#include "internal/run/helmstep.h"
#include "internal/run/pendingcheck.h"

namespace verdaline::run {

/// Rolls back or uninstalls a pending release.
class ClearPending : public HelmStep {
 public:
  base::Status Prepare() override;
  base::Status Execute() override;
  std::string_view Name() const override { return "*run.ClearPending"; }

 private:
  friend std::unique_ptr<ClearPending> NewClearPending(Settings settings, ReleaseReading handedOn);
  ClearPending(Settings settings, ReleaseReading handedOn)
      : HelmStep(std::move(settings)), handedOn_(std::move(handedOn)) {}
  /// The state the check handed on, or a reading of its own.
  base::Result<helmcli::ReleaseState> state();
  /// `command` and its options, then `positional`.
  std::vector<std::string> arguments(std::string command, std::vector<std::string> positional) const;
  /// Says `notice` and uninstalls the release.
  base::Status uninstall(const std::string& notice);

  ReleaseReading handedOn_;  ///< what the check read last; may be empty
};

/// A new clearing step for Config.Release, Config.Wait and Config.Timeout,
/// taking the state from `handedOn` when the check put one there.
std::unique_ptr<ClearPending> NewClearPending(Settings settings, ReleaseReading handedOn = {});

}  // namespace verdaline::run
