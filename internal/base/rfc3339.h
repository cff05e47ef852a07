// Times as RFC 3339 writes them ("2026-12-20T17:40:00.123456789Z",
// "...+01:00"), as Go's time.Time prints in JSON.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace verdaline::base {

/// The instant an RFC 3339 time names, to the second; nullopt when `text` is none.
std::optional<std::chrono::sys_seconds> ParseRFC3339(std::string_view text);

}  // namespace verdaline::base
