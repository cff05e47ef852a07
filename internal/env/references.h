// References to environment variables inside a setting's text: every $NAME
// and ${NAME} is replaced by the variable's value, so that a pipeline can pass
// secrets into values without writing them down. Names are ASCII letters,
// digits and underscores, taken as far as they go; one pair of braces around
// a name is optional and either brace may stand alone. Text that is not a
// reference is copied as it is, and an inserted value is never scanned again.
//
// The scan is a single hand-written left-to-right pass (no regular expression
// library is used, since a backtracking one can overflow its stack on long
// input), so the cost is linear in the length of the text.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace verdaline::env {

/// Looks up an environment variable: its value, or nullopt when absent. The
/// value is used at once, so it needs to stay valid only until the next call.
using LookupFunc = std::function<std::optional<std::string_view>(std::string_view name)>;

/// Called once per reference to an absent variable, in order of occurrence.
using OnMissing = std::function<void(std::string_view name)>;

/// The most bytes that references may insert into the settings of a run, all
/// together: the kernel never passes a program more than 6 MiB of argument
/// and environment strings, whatever the stack limit (2 MiB with the usual
/// 8 MiB; base::ArgumentSpace), so no more could ever reach helm.
inline constexpr size_t kMaxInsertedBytes = size_t{6} << 20;

/// Replaces every $NAME and ${NAME} in `text`: by the value when the variable
/// is present (even when empty), by nothing after calling `missing` when not.
std::string ReplaceReferences(std::string_view text, const LookupFunc& lookup, const OnMissing& missing);

/// ReplaceReferences inserting no more than `budget` bytes of values, which
/// it takes off `budget`; nullopt as soon as a value would not fit.
std::optional<std::string> ReplaceReferences(std::string_view text, const LookupFunc& lookup, const OnMissing& missing,
                                             size_t& budget);

}  // namespace verdaline::env
