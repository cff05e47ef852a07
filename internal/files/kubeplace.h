// Where the kubeconfig step reads its template and writes the kubeconfig,
// whatever user the plugin runs as and whatever HOME is: a container may run
// it as a user who cannot enter /root, with a read-only root file system, or
// with a tmpfs over /root/.kube that hides the template the image put there.
#pragma once

#include <string>

#include "internal/base/status.h"

namespace verdaline::files {

/// The copy of the default template that the image keeps outside /root.
inline constexpr const char* kSharedTemplateFile = "/usr/local/share/verdaline/config.tpl";

/// The template to read in place of `preferred`: $HOME/.kube/config.tpl when
/// that exists, else `preferred` when it exists, else kSharedTemplateFile
/// when that exists, else `preferred` (whose reading then fails).
std::string KubeTemplateFile(const std::string& preferred);

/// The kubeconfig to write in place of `preferred`: `preferred` when its
/// folder exists or can be made (mode 0700) and the plugin may write there;
/// else "kubeconfig" in the run's private folder (PrivateDir), whose failure
/// is returned.
base::Result<std::string> KubeconfigFile(const std::string& preferred);

}  // namespace verdaline::files
