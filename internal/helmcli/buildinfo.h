// Which major version of helm a binary is, read from the Go build
// information that the Go linker writes into every binary it makes: the ELF
// section ".go.buildinfo" holds the main module's path, "helm.sh/helm/v4" or
// "helm.sh/helm/v3". Reading it costs a few reads of the file, where asking
// helm its version costs a helm process.
#pragma once

#include <string>
#include <string_view>

namespace verdaline::helmcli {

/// The most bytes of the section read; helm's is about 12 KiB.
inline constexpr size_t kMaxBuildInfo = size_t{1} << 20;

/// The major version that the Go build information in the ELF binary at
/// `path` names for the module helm.sh/helm, or 0 when the file is no such
/// binary (a wrapper script, another program, a file that cannot be read).
int BuildInfoMajor(const std::string& path);

/// The major version of helm's module in the build information `section`
/// holds (the bytes of ".go.buildinfo"), or 0.
int BuildInfoSectionMajor(std::string_view section);

}  // namespace verdaline::helmcli
