// Whether an upgrade would change a release at all, from helm's JSON: the
// deployed release as `helm status --output json` (its manifest, hooks,
// user-supplied values and notes) and `helm get metadata --output json` (its
// chart) print it, against the release that the upgrade's server-side dry
// run (`helm upgrade --dry-run=server --output json`) prints, the same
// fields for Helm 3 and Helm 4. The texts hold the release's values,
// secrets among them: nothing here shows any part of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"

namespace verdaline::helmcli {

/// What the deployed release holds, as helm printed it.
struct DeployedRelease {
  std::string_view status;    ///< `helm status RELEASE --output json`
  std::string_view metadata;  ///< `helm get metadata RELEASE --output json`
};

/// The parts of the release that the upgrade whose dry run printed `dryRun`
/// would change, in this order: "the chart" (its name, version, app version,
/// annotations or dependencies), "the values" (those the upgrade is given,
/// as helm keeps them), "the manifest", "the hooks" and "the notes"; empty
/// when it would change none. A text that is not the JSON helm prints is a
/// failure that names the command, never the text.
base::Result<std::vector<std::string>> ReleaseChanges(const DeployedRelease& deployed, std::string_view dryRun);

}  // namespace verdaline::helmcli
