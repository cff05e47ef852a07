// Durations as helm reads them (Go's time.ParseDuration: "90s", "5m",
// "1h30m", "1.5h"), and as the plugin's messages show them ("3m12s").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace verdaline::run {

/// The duration `text` names in Go's syntax, all digits taken as seconds as
/// `timeout` takes them; nullopt when it is none or is negative.
std::optional<std::chrono::nanoseconds> ParseHelmDuration(std::string_view text);

/// `d` in whole seconds the way Go prints a duration: "0s", "45s", "3m12s", "1h0m5s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace verdaline::run
