// The server-side dry run of the upgrade that the diff mode and
// `skip_unchanged` read: the upgrade's own options that shape the manifest
// (UpgradeArguments with UpgradeFor::dryRun), with the files they name made
// in the step's Prepare, as the upgrade makes them.
#pragma once

#include <string>
#include <vector>

#include "internal/base/status.h"
#include "internal/env/config.h"
#include "internal/run/config.h"
#include "internal/run/repocerts.h"

namespace verdaline::run {

/// Writes the certificate files of `certs`, the secret values' file and the
/// files the options name, asking helm's major version where the
/// post-renderer needs it; the dry run's arguments after the global flags.
base::Result<std::vector<std::string>> PrepareDryRun(const env::Config& s, const config& c, repoCerts& certs);

}  // namespace verdaline::run
