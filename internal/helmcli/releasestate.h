// What helm says about a release's latest revision and its history, read
// as JSON from `helm status RELEASE --output json` and `helm history
// RELEASE --output json` (the same fields for Helm 3 and Helm 4), for the
// steps that deal with a release left pending by a helm that was stopped,
// for the closing line of a failed atomic upgrade, and for the run's summary.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"
#include "internal/helmcli/helmjson.h"

namespace verdaline::helmcli {

/// The latest revision of a release.
struct ReleaseState {
  bool exists = false;  ///< false when helm status exited with a failure
  std::string status;   ///< `.info.status`: "deployed", "pending-upgrade", ...
  long long version = 0;  ///< `.version`, the revision
  std::optional<std::chrono::sys_seconds> lastDeployed;  ///< `.info.last_deployed`, when readable
  std::string description;  ///< `.info.description`: "Rollback to 1", the reason of a failure
  bool notFound = false;    ///< helm status failed saying that no revision of the release is left
  std::string failure;      ///< how helm status exited when it failed: "exit status 1"

  /// Whether the revision is pending-install, pending-upgrade or pending-rollback.
  bool Pending() const { return exists && status.starts_with("pending-"); }
};

/// A revision of a release, as `helm history --output json` lists it.
struct Revision {
  long long number = 0;     ///< `.revision`
  std::string status;       ///< `.status`: "deployed", "failed", ...
  std::string chart;        ///< `.chart`: the chart's name and version, "hello-0.1.0"
  std::string appVersion;   ///< `.app_version`
  std::string description;  ///< `.description`

  bool operator==(const Revision&) const = default;
};

/// The state in the JSON `helm status --output json` prints.
base::Result<ReleaseState> ParseReleaseState(std::string_view json);

/// The newest revision below `below` in the JSON `helm history --output json`
/// prints that was deployed once (its status is deployed, superseded or
/// uninstalled), or nullopt.
base::Result<std::optional<long long>> ParseLastGoodRevision(std::string_view json, long long below);

/// The newest revision in the JSON `helm history --output json` prints, or
/// nullopt for a list without one.
base::Result<std::optional<Revision>> ParseLatestRevision(std::string_view json);

/// How long before `now` the revision was last touched, in whole seconds:
/// nullopt when that is unknown or after `now` (the clocks disagree). Any
/// date helm may print is in range, Go's zero time and the year 9999 too.
std::optional<std::chrono::seconds> Age(const ReleaseState& state, std::chrono::system_clock::time_point now);

/// Whether `age` is at least `limit`, for any two (no overflow).
bool AtLeast(std::chrono::seconds age, std::chrono::nanoseconds limit);

/// "release 'R' is pending: revision N is STATUS, last touched 3m12s ago";
/// `now` is when the state was read.
std::string DescribePending(const std::string& release, const ReleaseState& state,
                            std::chrono::system_clock::time_point now);

}  // namespace verdaline::helmcli
