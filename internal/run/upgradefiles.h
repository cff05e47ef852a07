// What the options of an upgrade, and of the diff's dry run of it, need made
// before helm runs, beyond the certificate files and the secret values: the
// checks of the newer options (helmcli::CheckUpgradeOptions), the keyring
// `verify` reads, and the post-renderer, which Helm 3 runs from its path and
// Helm 4 only as a plugin that the run writes into its private folder and
// puts first in HELM_PLUGINS.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/env/config.h"
#include "internal/run/config.h"

namespace verdaline::run {

/// Why a step with post_renderer asks helm's major version, as a phrase.
inline constexpr std::string_view kPostRendererReason = "post_renderer is passed to Helm 4 as a plugin";

/// The files the options name.
struct UpgradeFiles {
  std::string keyring;       ///< what --keyring names; empty without one
  std::string postRenderer;  ///< what --post-renderer names: the executable's absolute path, or Helm 4's plugin
};

/// Checks the options and makes their files for helm of major version
/// `major`. The post-renderer must be an executable file in the working
/// directory; it is passed by its absolute path, so that helm never looks
/// for it in PATH.
base::Result<UpgradeFiles> PrepareUpgradeFiles(const env::Config& s, const config& c, int major);

}  // namespace verdaline::run
