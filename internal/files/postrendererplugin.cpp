#include "internal/files/postrendererplugin.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/oserror.h"
#include "internal/base/quote.h"
#include "internal/base/secretforms.h"
#include "internal/base/utf8.h"
#include "internal/sys/privatedir.h"

namespace verdaline::files {

namespace {

// Each byte decodes as part of a rune.
bool validUTF8(std::string_view text) {
  while (!text.empty()) {
    auto [rune, size] = base::DecodeRune(text);
    if (rune < 0) return false;
    text.remove_prefix(size);
  }
  return true;
}

base::Status makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return base::PathError("mkdir", path, errno);
  return base::Status();
}

}  // namespace

base::Result<std::string> PostRendererManifest(const std::string& executable) {
  if (executable.find('$') != std::string::npos) {
    return base::Status::Error(fmt::format(
        "post_renderer '{}' holds a '$', which Helm 4 would take for a variable in the plugin that runs it",
        base::EscapeUnprintable(executable)));
  }
  if (!validUTF8(executable)) {
    return base::Status::Error(fmt::format("post_renderer '{}' is no UTF-8 text, which the plugin's YAML must be",
                                           base::EscapeUnprintable(executable)));
  }
  return fmt::format(
      "{{\"apiVersion\": \"v1\", \"type\": \"postrenderer/v1\", \"name\": \"{}\", \"version\": \"1.0.0\",\n"
      " \"runtime\": \"subprocess\",\n"
      " \"runtimeConfig\": {{\"platformCommand\": [{{\"command\": \"{}\"}}]}}}}\n",
      kPostRendererPlugin, base::JSONEscape(executable, false));
}

base::Result<std::string> WritePostRendererPlugin(const std::string& executable) {
  base::Result<std::string> manifest = PostRendererManifest(executable);
  if (!manifest.ok()) return manifest.status();
  constexpr std::string_view kFailure = "failed to write the post-renderer plugin: ";
  base::Result<std::string> dir = sys::PrivateDir();
  if (!dir.ok()) return base::Status::Wrap(kFailure, dir.status());
  const std::string plugins = *dir + "/plugins";
  const std::string plugin = plugins + "/" + std::string(kPostRendererPlugin);
  for (const std::string& folder : {plugins, plugin}) {
    if (base::Status st = makeFolder(folder); !st.ok()) return base::Status::Wrap(kFailure, st);
  }
  base::Result<base::File> file =
      base::File::Open(plugin + "/plugin.yaml", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!file.ok()) return base::Status::Wrap(kFailure, file.status());
  if (base::Status st = file->Write(*manifest); !st.ok()) return base::Status::Wrap(kFailure, st);
  if (base::Status st = file->Close(); !st.ok()) return base::Status::Wrap(kFailure, st);
  return plugins;
}

}  // namespace verdaline::files
