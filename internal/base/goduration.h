// Durations in Go's syntax (time.ParseDuration: "90s", "5m", "1h30m",
// "1.5h") and printed as Go prints whole seconds ("3m12s").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace verdaline::base {

/// The duration `text` names in Go's syntax; nullopt when it is none, is
/// negative or is past the range of nanoseconds.
std::optional<std::chrono::nanoseconds> ParseGoDuration(std::string_view text);

/// `d` in whole seconds the way Go prints a duration: "0s", "45s", "3m12s", "1h0m5s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace verdaline::base
