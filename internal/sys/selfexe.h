// The path of the running plugin's own binary, which a kubeconfig names as
// its EKS credential helper so that helm runs the plugin itself for a token.
#pragma once

#include <string>

#include "internal/base/status.h"

namespace verdaline::sys {

/// The absolute path of the running binary (/proc/self/exe).
base::Result<std::string> SelfExecutable();

}  // namespace verdaline::sys
