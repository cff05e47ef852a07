// The forms in which a chart's templates print a value besides its own
// bytes: a Secret's data holds it in Base64 (b64enc), `quote` writes it with
// Go's string escapes and `toJson` with JSON's. A secret recorded in these
// forms too stays hidden when a dry run's manifest or a diff shows it so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace verdaline::base {

/// Derived forms shorter than this are left out: they would match ordinary
/// text.
inline constexpr size_t kMinSecretForm = 4;

/// The forms of `value` other than itself, each at least kMinSecretForm
/// long: its standard Base64 with and without "=" padding; the part of the
/// Base64 of any text holding it that depends on its bytes alone, for each
/// of the three offsets it may have there; its Go-quoted form (strconv.Quote,
/// as `quote` and `%q` write it) and its JSON-escaped form (as `toJson`
/// writes it, and `toRawJson`, which leaves <, > and & alone), and the
/// JSON form Go-quoted (`toJson | quote`), each without the enclosing quotes.
std::vector<std::string> SecretForms(std::string_view value);

/// `value` escaped as Go's encoding/json writes a string, without the quotes:
/// with `escapeHTML`, <, > and & as \u003c, \u003e and \u0026.
std::string JSONEscape(std::string_view value, bool escapeHTML);

}  // namespace verdaline::base
