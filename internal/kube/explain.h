// The account of a release's objects that are not ready: each Deployment,
// StatefulSet, DaemonSet, Job and Pod is read through a Getter, and each
// one that is not ready gets a few lines: its counts and failing
// conditions, its newest Pods that are not ready and why, and the latest
// Warning events of it and of those Pods. Bounded in what it reads and in
// what it says. A 403 becomes one line per kind the identity may not read,
// and a failure to reach the API, or the time allowed running out, one line
// that ends the account. It reads
// nothing but those five kinds, their Pods and Events: never a Secret.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "internal/kube/api.h"
#include "internal/kube/readiness.h"

namespace verdaline::kube {

/// How much the account reads and says.
struct Limits {
  size_t read = 40;        ///< objects read, at most; the rest are named as unread
  size_t explained = 6;    ///< objects that are not ready given lines of their own
  size_t conditions = 2;   ///< failing conditions an object's line names
  size_t pods = 2;         ///< Pods named of each object
  size_t reasons = 2;      ///< reasons given of each Pod
  size_t events = 3;       ///< Warning events of each object and its Pods
  size_t lineBytes = 400;  ///< a longer line is cut, ending in "..."
  /// How long the reading may go on: no request starts after it, however
  /// slowly the API answers within each request's own limits.
  std::chrono::steady_clock::duration time = std::chrono::seconds(30);
};

/// What the reading found.
struct Account {
  size_t read = 0;      ///< objects whose state was read
  size_t notReady = 0;  ///< of them, those not ready, and those not in the cluster
  /// The lines to print, without line ends: two spaces before an object's
  /// line, four before each of its details; a line that says what could
  /// not be read has none.
  std::vector<std::string> lines;
};

/// Reads `objects` through `get` and gives the account of those that are not ready.
Account Explain(const std::vector<Workload>& objects, const Getter& get, const Limits& limits = {});

}  // namespace verdaline::kube
