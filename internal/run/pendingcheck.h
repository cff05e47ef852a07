// The check before an upgrade for a release whose latest revision a helm
// left pending (pending-install, -upgrade or -rollback), as one that was
// cancelled or killed does: `pending_release` says whether the run fails
// at once ("fail"), asks again every few seconds for at most
// `pending_timeout` ("wait"), or waits only while the revision is younger
// than that and then leaves it to the clearing step ("rollback"). Without
// `pending_release` the plan has no such step.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "internal/env/config.h"
#include "internal/helmcli/releasestate.h"
#include "internal/run/ask.h"
#include "internal/run/helmstep.h"

namespace verdaline::run {

/// How long `wait` waits between two readings of the release's status.
inline constexpr std::chrono::milliseconds kPendingPollInterval{2000};
/// How long a pending revision may stay so when neither `pending_timeout` nor `timeout` is set.
inline constexpr std::chrono::minutes kDefaultPendingTimeout{5};

/// Refuses, waits for, or hands on a pending release.
class PendingCheck : public HelmStep {
 public:
  base::Status Prepare() override;
  /// Reads `helm status` until the release is not pending, or gives up.
  base::Status Execute() override;
  std::string_view Name() const override { return "*run.PendingCheck"; }

 private:
  friend std::unique_ptr<PendingCheck> NewPendingCheck(Settings settings, std::chrono::milliseconds poll,
                                                       ReleaseReading handOn);
  PendingCheck(Settings settings, std::chrono::milliseconds poll, ReleaseReading handOn)
      : HelmStep(std::move(settings)), poll_(poll), handOn_(std::move(handOn)) {}
  /// Goes on with the run, handing `state` on.
  base::Status goOn(helmcli::ReleaseState state);

  std::chrono::milliseconds poll_;
  ReleaseReading handOn_;             ///< where the last state goes; may be empty
  std::chrono::nanoseconds limit_{};  ///< pending_timeout, read in Prepare
  bool clears_ = false;               ///< whether a clearing step follows (rollback, not a dry run)
};

/// A new check for Config.PendingRelease and Config.PendingTimeout; `poll`
/// is the time between two readings, and `handOn` gets the last state read
/// when the check lets the run go on, for the clearing step after it.
std::unique_ptr<PendingCheck> NewPendingCheck(Settings settings,
                                              std::chrono::milliseconds poll = kPendingPollInterval,
                                              ReleaseReading handOn = {});

/// The message of a run that stops at a pending release.
std::string PendingRefusal(const std::string& describedState);

/// `limit` after `now`, or the clock's end when that is past it: never.
std::chrono::steady_clock::time_point Deadline(std::chrono::steady_clock::time_point now,
                                               std::chrono::nanoseconds limit);

}  // namespace verdaline::run
