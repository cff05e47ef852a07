// Keeping secrets out of diagnostics: every occurrence of a secret value in a
// text meant for the log is replaced by "(redacted)".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace verdaline::base {

/// `text` with every stretch that occurrences of non-empty secrets cover
/// replaced by one "(redacted)".
std::string Redact(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace verdaline::base
