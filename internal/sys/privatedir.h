// The run's private folder: a folder under the temporary folder that only
// the plugin's user can enter, for what must be written when the usual
// places (/root/.kube, helm's folders under HOME) cannot be: the kubeconfig,
// which holds the token, and helm's configuration, cache and data. It is made
// on first use and removed with everything in it when the plugin exits,
// normally or by a signal.
#pragma once

#include <string>

#include "internal/base/status.h"

namespace verdaline::sys {

/// The private folder, made with mode 0700 under TempDir() on the first call
/// ("verdaline-" and six random characters); the same path on every later
/// call. Fails with "mkdtemp PATH: REASON" when it cannot be made.
base::Result<std::string> PrivateDir();

/// Whether `path` is a folder that exists and that the plugin may write in.
bool WritableFolder(const std::string& path);

/// Removes the private folder and everything in it, if it was made; a later
/// PrivateDir makes a new one. Uses only system calls a signal handler may make.
void RemovePrivateDir();

}  // namespace verdaline::sys
