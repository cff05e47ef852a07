// Where a program named without a folder is, as a shell finds it: the first
// folder of a PATH list that holds an executable file of that name. A
// kubeconfig's exec plugin is named so ("aws", "gke-gcloud-auth-plugin").
#pragma once

#include <string>
#include <string_view>

namespace verdaline::sys {

/// `name` itself where it holds a "/"; else the first FOLDER/name of the
/// colon-separated `path` (an empty entry is the current folder) that is an
/// executable regular file; else "".
std::string LookPath(std::string_view name, std::string_view path);

}  // namespace verdaline::sys
