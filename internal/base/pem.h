// Private-key material in the certificate settings. A setting meant for a
// certificate may hold its private key as well, Base64-encoded or as plain
// PEM text; such a value is a secret, and diagnostics must not show it.
#pragma once

#include <string_view>

namespace verdaline::base {

/// Whether `text`, or the bytes it decodes to as Base64, holds the start of
/// a PEM block whose label ends in "PRIVATE KEY" ("-----BEGIN PRIVATE
/// KEY-----", "-----BEGIN EC PRIVATE KEY-----", ...). Base64 that the strict
/// decoder refuses (padding dropped, blanks or indented lines) is decoded
/// loosely for this test, since it still gives the key back.
bool HoldsPrivateKey(std::string_view text);

}  // namespace verdaline::base
