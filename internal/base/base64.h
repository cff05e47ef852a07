// Base64 text as the settings carry certificates: the standard alphabet with
// "=" padding, possibly broken into lines. A fault is reported with its byte
// offset in the text as given, line breaks counted, at the same place Go's
// encoding/base64 StdEncoding reports it, so messages read the same.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace verdaline::base {

/// Decodes standard Base64 (RFC 4648 alphabet, "=" padding required). CR and
/// LF anywhere are skipped; any other character outside the alphabet is an
/// error. Leftover low bits of the last character need not be zero. A failure
/// reads "illegal base64 data at input byte N", N the 0-based offset in the
/// original text, CR and LF counted, where the fault was found.
Result<std::string> DecodeBase64(std::string_view text);

/// Encodes `bytes` in standard Base64 with padding.
std::string EncodeBase64(std::string_view bytes);

/// Encodes `bytes` in Base64url without padding (RFC 4648 section 5), as
/// tokens and JWTs carry it.
std::string EncodeBase64URL(std::string_view bytes);

}  // namespace verdaline::base
