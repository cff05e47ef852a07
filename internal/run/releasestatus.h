// What state a release is left in after a failed upgrade with atomic_upgrade:
// helm is asked for the release's status (captured, as JSON, never shown),
// and the run ends with one line that says whether the release was rolled
// back, and to which revision, or where it failed and why.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/env/config.h"
#include "internal/run/config.h"

namespace verdaline::run {

/// The parts of `helm status --output json` that the closing line uses.
struct ReleaseStatus {
  int version = 0;          ///< the latest revision
  std::string status;       ///< "deployed", "failed", "pending-upgrade", ...
  std::string description;  ///< helm's note on the revision: "Rollback to 1", the reason of a failure
};

/// Reads helm's JSON answer; fails when it is not an object with a revision.
base::Result<ReleaseStatus> ParseReleaseStatus(std::string_view json);

/// The closing line for `release`: rolled back, failed and not rolled back,
/// another state, or, with nullopt, not installed (helm removed a failed
/// first install).
std::string AtomicOutcome(std::string_view release, const std::optional<ReleaseStatus>& status);

/// Asks helm, with the step's global flags, for the status of the release
/// in `s`; nullopt when helm says there is no such release.
base::Result<std::optional<ReleaseStatus>> AskReleaseStatus(const config& c, const env::Config& s);

}  // namespace verdaline::run
