// Durations as helm reads them: Go's syntax (base::ParseGoDuration), and a
// text of digits alone taken as seconds, as the `timeout` setting takes it.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace verdaline::helmcli {

/// The duration `text` names in Go's syntax, all digits taken as seconds;
/// nullopt when it is none or is negative.
std::optional<std::chrono::nanoseconds> ParseHelmDuration(std::string_view text);

}  // namespace verdaline::helmcli
