// The release that `helm upgrade --output json` prints: its manifest, read
// by a scanner of JSON that decodes the manifest and only checks the rest,
// the chart and its files among it.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace verdaline::diff {

/// The `manifest` field of the release in `json`; empty where Go left it out
/// of the JSON, being empty.
base::Result<std::string> ReleaseManifest(std::string_view json);

}  // namespace verdaline::diff
