#include "internal/helmcli/releasestate.h"

#include <algorithm>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/base/goduration.h"
#include "internal/base/quote.h"
#include "internal/base/rfc3339.h"
#include "internal/helmcli/duration.h"

namespace verdaline::helmcli {

namespace {

using nlohmann::json;

// How deep the arrays and objects of `text` nest, strings skipped, in one
// pass that allocates nothing; past `limit` it stops counting.
size_t nesting(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size() && deepest <= limit; ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// The JSON helm printed, or a failure naming `what` when it is none. JSON
// nested deeper than any release is refused before it is parsed, which
// would take memory for every level.
base::Result<json> parseJSON(std::string_view text, std::string_view what) {
  if (nesting(text, kMaxJSONNesting) > kMaxJSONNesting) {
    return base::Status::Error(fmt::format("{} printed JSON nested deeper than {} levels", what, kMaxJSONNesting));
  }
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return base::Status::Error(fmt::format("{} printed no JSON", what));
  return doc;
}

// The member `key` of the object `j`, or nullptr.
const json* member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const json& j, const char* key) {
  const json* m = member(j, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<long long> integerMember(const json& j, const char* key) {
  const json* m = member(j, key);
  if (m == nullptr || !m->is_number_integer()) return std::nullopt;
  return m->get<long long>();
}

}  // namespace

base::Result<ReleaseState> ParseReleaseState(std::string_view text) {
  base::Result<json> doc = parseJSON(text, "helm status");
  if (!doc.ok()) return doc.status();
  const json* info = member(*doc, "info");
  std::optional<std::string> status = info ? stringMember(*info, "status") : std::nullopt;
  std::optional<long long> version = integerMember(*doc, "version");
  // helm numbers revisions from 1.
  if (!status || !version || *version <= 0) return base::Status::Error("helm status printed no .info.status and .version");
  ReleaseState state;
  state.exists = true;
  state.status = std::move(*status);
  state.version = *version;
  if (std::optional<std::string> at = stringMember(*info, "last_deployed")) state.lastDeployed = base::ParseRFC3339(*at);
  if (std::optional<std::string> note = stringMember(*info, "description")) state.description = std::move(*note);
  return state;
}

base::Result<std::optional<long long>> ParseLastGoodRevision(std::string_view text, long long below) {
  base::Result<json> doc = parseJSON(text, "helm history");
  if (!doc.ok()) return doc.status();
  if (!doc->is_array()) return base::Status::Error("helm history printed no list of revisions");
  std::optional<long long> best;
  for (const json& entry : *doc) {
    std::optional<long long> revision = integerMember(entry, "revision");
    std::optional<std::string> status = stringMember(entry, "status");
    if (!revision || !status || *revision >= below || (best && *revision <= *best)) continue;
    // An uninstalled revision with its history kept was deployed until then.
    if (*status == "deployed" || *status == "superseded" || *status == "uninstalled") best = revision;
  }
  return best;
}

base::Result<std::optional<Revision>> ParseLatestRevision(std::string_view text) {
  base::Result<json> doc = parseJSON(text, "helm history");
  if (!doc.ok()) return doc.status();
  if (!doc->is_array()) return base::Status::Error("helm history printed no list of revisions");
  std::optional<Revision> latest;
  for (const json& entry : *doc) {
    std::optional<long long> number = integerMember(entry, "revision");
    if (!number || (latest && *number <= latest->number)) continue;
    latest = Revision{*number, stringMember(entry, "status").value_or(""), stringMember(entry, "chart").value_or(""),
                      stringMember(entry, "app_version").value_or(""), stringMember(entry, "description").value_or("")};
  }
  return latest;
}

std::optional<std::chrono::seconds> Age(const ReleaseState& state, std::chrono::system_clock::time_point now) {
  if (!state.lastDeployed) return std::nullopt;
  // In seconds, which hold every year from 1 to 9999, where nanoseconds
  // hold only 1678 to 2262.
  std::chrono::seconds age = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch() -
                             state.lastDeployed->time_since_epoch();
  if (age < std::chrono::seconds::zero()) return std::nullopt;
  return age;
}

bool AtLeast(std::chrono::seconds age, std::chrono::nanoseconds limit) {
  return age >= std::chrono::ceil<std::chrono::seconds>(limit);
}

std::string DescribePending(const std::string& release, const ReleaseState& state,
                            std::chrono::system_clock::time_point now) {
  std::string when = "at an unknown time";
  if (std::optional<std::chrono::seconds> age = Age(state, now)) {
    // As Go's time.Since does, an age too long for a duration is the longest one.
    constexpr auto kLongest = std::chrono::floor<std::chrono::seconds>(std::chrono::nanoseconds::max());
    when = *age > kLongest ? base::FormatDuration(std::chrono::nanoseconds::max()) + " ago"
                           : base::FormatDuration(*age) + " ago";
  } else if (state.lastDeployed) {
    when = "in the future (the clocks disagree)";
  }
  // The status is helm's JSON text, which may hold any character.
  return fmt::format("release '{}' is pending: revision {} is {}, last touched {}", release, state.version,
                     base::EscapeUnprintable(state.status), when);
}

}  // namespace verdaline::helmcli
