// The plugin through which Helm 4 runs a post-renderer. Helm 3 takes the
// path of an executable as --post-renderer; Helm 4 takes only the name of a
// plugin of type postrenderer/v1 there. So for Helm 4 the run writes such a
// plugin into its private folder: a plugin.yaml whose subprocess command is
// the executable, which helm runs with the rendered manifest on its standard
// input and the --post-renderer-args as its arguments, and whose standard
// output is the manifest helm then applies.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace verdaline::files {

/// The plugin's name, which helm gets as --post-renderer.
inline constexpr std::string_view kPostRendererPlugin = "verdaline-post-renderer";

/// The plugin.yaml of the plugin that runs the executable at the absolute
/// path `executable` (JSON, which is YAML too). Fails when the path holds a
/// "$", since Helm 4 replaces variables in a plugin's command, and when it
/// is no UTF-8 text.
base::Result<std::string> PostRendererManifest(const std::string& executable);

/// Writes the plugin for `executable` into the folder "plugins" of the
/// private folder and returns that folder, for HELM_PLUGINS.
base::Result<std::string> WritePostRendererPlugin(const std::string& executable);

}  // namespace verdaline::files
