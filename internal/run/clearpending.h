// Clears a release that a helm left pending, for `pending_release:
// rollback`, after the check has waited as long as it should: a pending
// upgrade, rollback or install is rolled back to the newest earlier
// revision that was deployed once (deployed, superseded or uninstalled with
// its history kept), `helm rollback [--wait] [--timeout T] RELEASE
// REVISION`; a pending install of which no earlier revision was ever
// deployed, a first install above all, is uninstalled, `helm uninstall
// [--wait] [--timeout T] RELEASE`. It reads the release's state itself, and
// does nothing when it is not pending.
#pragma once

#include "internal/env/config.h"
#include "internal/run/helmstep.h"

namespace verdaline::run {

/// Rolls back or uninstalls a pending release.
class ClearPending : public HelmStep {
 public:
  base::Status Prepare() override;
  base::Status Execute() override;
  std::string_view Name() const override { return "*run.ClearPending"; }

 private:
  friend std::unique_ptr<ClearPending> NewClearPending(Settings settings);
  explicit ClearPending(Settings settings) : HelmStep(std::move(settings)) {}
  /// `command` and its options, then `positional`.
  std::vector<std::string> arguments(std::string command, std::vector<std::string> positional) const;
  /// Says `notice` and uninstalls the release.
  base::Status uninstall(const std::string& notice);
};

/// A new clearing step for Config.Release, Config.Wait and Config.Timeout.
std::unique_ptr<ClearPending> NewClearPending(Settings settings);

}  // namespace verdaline::run
