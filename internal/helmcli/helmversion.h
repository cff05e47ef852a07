// helm's version as it prints it. Helm 4 renamed three of the flags the
// upgrade passes (--atomic, --force and a bare --dry-run), so an upgrade that
// passes one of them asks helm its version (run::HelmMajorVersion).
#pragma once

#include <string_view>

namespace verdaline::helmcli {

/// The major version at the start of `version` ("v3.17.3" or "3.17.3"), or 0.
int ParseHelmMajor(std::string_view version);

}  // namespace verdaline::helmcli
