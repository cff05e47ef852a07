#include "internal/run/upgradefiles.h"

#include <fmt/format.h>

#include "internal/files/keyringfile.h"
#include "internal/files/postrendererplugin.h"
#include "internal/files/workspace.h"
#include "internal/helmcli/helmenv.h"
#include "internal/helmcli/upgradeoptions.h"

namespace verdaline::run {

namespace {

base::Result<std::string> postRenderer(const env::Config& s, const config& c, int major) {
  if (s.PostRenderer.empty()) return std::string();
  base::Result<std::string> executable = files::WorkspaceExecutable("post_renderer", s.PostRenderer);
  if (!executable.ok() || major < 4) return executable;
  base::Result<std::string> plugins = files::WritePostRendererPlugin(*executable);
  if (!plugins.ok()) return plugins.status();
  if (c.debug) c.Trace(fmt::format("writing the post-renderer plugin {} to {}\n", files::kPostRendererPlugin, *plugins));
  helmcli::UsePluginFolder(*plugins);
  return std::string(files::kPostRendererPlugin);
}

}  // namespace

base::Result<UpgradeFiles> PrepareUpgradeFiles(const env::Config& s, const config& c, int major) {
  if (base::Status st = helmcli::CheckUpgradeOptions(s); !st.ok()) return st;
  UpgradeFiles made;
  base::Result<std::string> renderer = postRenderer(s, c, major);
  if (!renderer.ok()) return renderer.status();
  made.postRenderer = std::move(*renderer);
  if (s.Verify) {
    base::Result<std::string> keyring = files::KeyringFile(s.Keyring, c.Tracer());
    if (!keyring.ok()) return keyring.status();
    made.keyring = std::move(*keyring);
  }
  return made;
}

}  // namespace verdaline::run
