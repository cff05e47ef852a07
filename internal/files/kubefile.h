// The kubeconfig file, which holds the cluster's token: whoever writes it
// opens it here, so that it is always a regular file that its owner alone
// can read.
#pragma once

#include <string>

#include "internal/base/file.h"
#include "internal/base/status.h"

namespace verdaline::files {

/// Opens the kubeconfig file at `path` for reading and writing, emptied:
/// created with mode 0600 when it is missing, and set to mode 0600 when it
/// exists, whatever mode it had, through a symlink too. A path that names
/// anything but a regular file fails with "open PATH: not a regular file"
/// ("is a directory" for a directory) and is left as it is; so do the
/// operating system's failures ("open PATH: REASON", "chmod PATH: REASON").
base::Result<base::File> OpenKubeconfig(const std::string& path);

}  // namespace verdaline::files
