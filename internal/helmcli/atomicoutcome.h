// The line a failed upgrade with atomic_upgrade ends with: whether the
// release was rolled back, and to which revision, or where it failed and why,
// from the release's state as `run::ReadReleaseState` reads it (internal/run/ask.h).
#pragma once

#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/helmcli/releasestate.h"

namespace verdaline::helmcli {

/// The closing line for `release`: rolled back, failed and not rolled back,
/// another state, not installed (helm removed a failed first install), or
/// unknown when helm's answer could not be read or helm failed otherwise.
std::string AtomicOutcome(std::string_view release, const base::Result<ReleaseState>& state);

}  // namespace verdaline::helmcli
