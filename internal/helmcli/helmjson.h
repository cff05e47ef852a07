// helm's JSON answers read in one way: a text nested deeper than any answer
// of helm's is refused in one counting pass before nlohmann/json parses it,
// which would take memory and stack for every level, and members are looked
// up without throwing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/status.h"

namespace verdaline::helmcli {

/// The deepest nesting of arrays and objects read in helm's JSON: a
/// release's values nest far less, and a deeper text is refused unparsed.
inline constexpr size_t kMaxJSONNesting = 512;

/// The JSON `what` ("helm status") printed, or a failure naming `what` when
/// it is none or nests too deep; the failure never quotes the text.
base::Result<nlohmann::json> ParseHelmJSON(std::string_view text, std::string_view what);

/// The member `key` of the object `j`, or nullptr when `j` is no object or lacks it.
const nlohmann::json* Member(const nlohmann::json& j, const char* key);
/// The member `key` when it is a string.
std::optional<std::string> StringMember(const nlohmann::json& j, const char* key);
/// The member `key` when it is an integer.
std::optional<long long> IntegerMember(const nlohmann::json& j, const char* key);

}  // namespace verdaline::helmcli
