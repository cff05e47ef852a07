// The keyring helm verifies a chart package with (`verify`, `keyring`): a
// file in the workspace, or the keyring itself as Base64, as a pipeline
// passes it from a secret. The latter is written into the run's private
// folder (mode 0600, removed with the folder), since helm reads a keyring
// only from a file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace verdaline::files {

/// The first bytes a binary OpenPGP keyring starts with: the tag of a public
/// key packet, in the old format (0x98 to 0x9B) or the new one (0xC6).
bool StartsLikeKeyring(std::string_view bytes);

/// The file helm gets as --keyring for `keyring`: "" for none; the file of
/// the workspace that `keyring` names, when there is one; else a new file
/// "keyring-DIGITS.gpg" of the private folder holding what `keyring`
/// decodes to, which must be a binary OpenPGP keyring (gpg --export). A
/// failure never quotes the value. `trace`, when given, gets a line that
/// names the file.
base::Result<std::string> KeyringFile(const std::string& keyring, const std::function<void(std::string_view)>& trace);

}  // namespace verdaline::files
