// Files that a setting names in the workspace, the plugin's working
// directory, where the pipeline has checked out its repository: a
// post-renderer to run, a keyring to read, a summary to write. A path is
// taken relative to the working directory and followed through every
// symbolic link; what it leads to must lie inside the working directory, so
// that a setting cannot point helm at a program or a file elsewhere on the
// machine.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace verdaline::files {

/// The absolute path, every link followed, of the regular file `path` that
/// the setting `setting` names in the working directory; fails, naming the
/// setting and the path, when there is none or it lies outside.
base::Result<std::string> WorkspaceFile(std::string_view setting, const std::string& path);

/// WorkspaceFile for a file the plugin's user may execute.
base::Result<std::string> WorkspaceExecutable(std::string_view setting, const std::string& path);

/// The absolute path at which the setting `setting` asks for a file to be
/// written: its folder, every link followed, lies inside the working
/// directory, and what is there already is a regular file, not a link.
base::Result<std::string> WorkspaceOutput(std::string_view setting, const std::string& path);

/// Whether a regular file, or a link to one, is at `path` (relative to the working directory).
bool FileExists(const std::string& path);

}  // namespace verdaline::files
