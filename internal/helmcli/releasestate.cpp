#include "internal/helmcli/releasestate.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/base/goduration.h"
#include "internal/base/quote.h"
#include "internal/base/rfc3339.h"
#include "internal/helmcli/duration.h"
#include "internal/helmcli/helmjson.h"

namespace verdaline::helmcli {

using nlohmann::json;

base::Result<ReleaseState> ParseReleaseState(std::string_view text) {
  base::Result<json> doc = ParseHelmJSON(text, "helm status");
  if (!doc.ok()) return doc.status();
  const json* info = Member(*doc, "info");
  std::optional<std::string> status = info ? StringMember(*info, "status") : std::nullopt;
  std::optional<long long> version = IntegerMember(*doc, "version");
  // helm numbers revisions from 1.
  if (!status || !version || *version <= 0) return base::Status::Error("helm status printed no .info.status and .version");
  ReleaseState state;
  state.exists = true;
  state.status = std::move(*status);
  state.version = *version;
  if (std::optional<std::string> at = StringMember(*info, "last_deployed")) state.lastDeployed = base::ParseRFC3339(*at);
  if (std::optional<std::string> note = StringMember(*info, "description")) state.description = std::move(*note);
  return state;
}

base::Result<std::optional<long long>> ParseLastGoodRevision(std::string_view text, long long below) {
  base::Result<json> doc = ParseHelmJSON(text, "helm history");
  if (!doc.ok()) return doc.status();
  if (!doc->is_array()) return base::Status::Error("helm history printed no list of revisions");
  std::optional<long long> best;
  for (const json& entry : *doc) {
    std::optional<long long> revision = IntegerMember(entry, "revision");
    std::optional<std::string> status = StringMember(entry, "status");
    if (!revision || !status || *revision >= below || (best && *revision <= *best)) continue;
    // An uninstalled revision with its history kept was deployed until then.
    if (*status == "deployed" || *status == "superseded" || *status == "uninstalled") best = revision;
  }
  return best;
}

base::Result<std::optional<Revision>> ParseLatestRevision(std::string_view text) {
  base::Result<json> doc = ParseHelmJSON(text, "helm history");
  if (!doc.ok()) return doc.status();
  if (!doc->is_array()) return base::Status::Error("helm history printed no list of revisions");
  std::optional<Revision> latest;
  for (const json& entry : *doc) {
    std::optional<long long> number = IntegerMember(entry, "revision");
    if (!number || (latest && *number <= latest->number)) continue;
    latest = Revision{*number, StringMember(entry, "status").value_or(""), StringMember(entry, "chart").value_or(""),
                      StringMember(entry, "app_version").value_or(""), StringMember(entry, "description").value_or("")};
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
