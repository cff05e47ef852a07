/*
 * Runs helm's status and history commands and reads their JSON into a release state or a revision
 * to go back to. The Read functions go through ask, which captures both output streams, and hand
 * the text to the Parse functions, which need no helm and can be used alone. The JSON helpers
 * answer a missing or mistyped member with null or nullopt, so the parsers decide what is
 * required. A command that exits with a failure is kept apart from one that gave no usable answer.
 */
#include "internal/run/releasestate.h"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "internal/run/cmd.h"
#include "internal/run/duration.h"

namespace verdaline::run {

namespace {

using nlohmann::json;

// The text of helm's storage error for a release with no revision left
// (`driver.ErrReleaseNotFound`), the same in Helm 3 and Helm 4. helm exits
// with status 1 for every failure, so this is the one sign that tells a
// release that is not there from a cluster that did not answer.
constexpr std::string_view kReleaseNotFound = "release: not found";

// The JSON helm printed, or a failure naming `what` when it is none.
base::Result<json> parseJSON(std::string_view text, std::string_view what) {
  // With exceptions off, bad input, an empty text included, gives a discarded value instead of a
  // throw.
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

// A member of another type counts as missing, so a status of 2 is no status.
std::optional<std::string> stringMember(const json& j, const char* key) {
  const json* m = member(j, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// Nothing is converted: both "1" in quotes and 1.5 give nullopt.
std::optional<long long> integerMember(const json& j, const char* key) {
  const json* m = member(j, key);
  if (m == nullptr || !m->is_number_integer()) return std::nullopt;
  return m->get<long long>();
}

// `n` digits at the front of `text`, taken off it.
std::optional<int> digits(std::string_view& text, size_t n) {
  int v = 0;
  if (text.size() < n) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + n, v);
  // The end check refuses a short number: for "1-" from_chars stops after one character. The sign
  // check is needed because from_chars would read "-1" as two good characters. On failure the text
  // is left as it was.
  if (ec != std::errc() || end != text.data() + n || text[0] == '-' || text[0] == '+') return std::nullopt;
  text.remove_prefix(n);
  return v;
}

// Consumes the character only when it matches, so alternatives can be tried one after another on
// the same text.
bool take(std::string_view& text, char c) {
  if (!text.starts_with(c)) return false;
  text.remove_prefix(1);
  return true;
}

// What a helm command printed on its standard output, with its standard
// error kept apart, and whether it exited with a failure.
struct Answer {
  std::string out, err;
  bool failed = false;
  std::string exit;  ///< how it exited, when it failed
};

// Puts the global flags ahead of the subcommand and runs helm to its end. A non-zero exit is still
// an Answer, with `failed` set, because its error text can be meaningful to the caller; `what`
// only prefixes the error when there is no answer.
base::Result<Answer> ask(const config& c, std::vector<std::string> args, std::string_view what) {
  std::vector<std::string> all = c.globalFlags();
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  std::unique_ptr<cmd> runner = newHelmCommand(c, std::move(all));
  // Read here, never shown: the status holds the release's values.
  base::StringOutput err;
  runner->Stdout(nullptr);
  runner->Stderr(&err);
  Captured got = runner->Output();
  const ExitState* state = runner->ProcessState();
  // No process state, or an end by a signal, means helm did not finish speaking, so nothing can be
  // concluded about the release.
  if (state == nullptr || state->Signal() != 0) return base::Status::Wrap(fmt::format("{}: ", what), got.status);
  std::string complaint = err.str();
  while (complaint.ends_with('\n')) complaint.pop_back();
  return Answer{std::move(got.bytes), std::move(complaint), !got.status.ok(), got.status.message()};
}

}  // namespace

// Written by hand: the C++ library of Debian 12 has no std::chrono::parse.
std::optional<std::chrono::sys_seconds> ParseRFC3339(std::string_view text) {
  using namespace std::chrono;
  std::optional<int> y = digits(text, 4), mo, d, h, mi, s;
  // Each call takes its part off the front of the text, so the order of these conditions is the
  // format itself, and the first mismatch ends the parse.
  if (!y || !take(text, '-') || !(mo = digits(text, 2)) || !take(text, '-') || !(d = digits(text, 2))) return std::nullopt;
  if (!(take(text, 'T') || take(text, 't')) || !(h = digits(text, 2)) || !take(text, ':') || !(mi = digits(text, 2)) ||
      !take(text, ':') || !(s = digits(text, 2)))
    return std::nullopt;
  // The fraction is checked and dropped, not rounded: 05.9 stays second 5. A point with no digit
  // after it is refused.
  if (take(text, '.')) {
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    text.remove_prefix(n);
  }
  int offset = 0;
  if (!(take(text, 'Z') || take(text, 'z'))) {
    int sign = take(text, '+') ? 1 : take(text, '-') ? -1 : 0;
    std::optional<int> oh, om;
    if (sign == 0 || !(oh = digits(text, 2)) || !take(text, ':') || !(om = digits(text, 2))) return std::nullopt;
    // The offset is how far local time is ahead of UTC, so it is subtracted at the end:
    // 18:40:05+01:00 gives 3600 and becomes 17:40:05 UTC, while -02:30 gives -9000 and moves the
    // time forward.
    offset = sign * (*oh * 3600 + *om * 60);
  }
  year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  // Leftover text is refused, and date.ok() catches days such as 30 February. Second 60 is let
  // through for leap seconds and rolls over: 23:59:60 becomes midnight of the next day.
  if (!text.empty() || !date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  return sys_seconds(sys_days(date)) + hours(*h) + minutes(*mi) + seconds(*s) - seconds(offset);
}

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
  // `info` cannot be null here, since a status was found in it. The time and the description are
  // optional: an unreadable time leaves lastDeployed empty and does not fail the parse.
  if (std::optional<std::string> at = stringMember(*info, "last_deployed")) state.lastDeployed = ParseRFC3339(*at);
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
    // The list need not be sorted, so the highest match so far is kept. Entries without a usable
    // revision or status are skipped, and `below` itself is excluded: revisions 1, 3, 2, all
    // superseded, give 3 for below 5 and 2 for below 3.
    if (!revision || !status || *revision >= below || (best && *revision <= *best)) continue;
    if (*status == "deployed" || *status == "superseded") best = revision;
  }
  return best;
}

base::Result<ReleaseState> ReadReleaseState(const config& c, const std::string& release) {
  base::Result<Answer> got = ask(c, {"status", release, "--output", "json"}, "reading the release's status");
  if (!got.ok()) return got.status();
  // An ordinary failure yields a successful result whose state does not exist. Callers that must
  // tell a missing release from an unreachable cluster have to look at notFound, not just at
  // exists.
  if (got->failed) {
    if (c.debug) c.Trace(fmt::format("helm status: {}, taking the release for one that does not exist: {}\n", got->exit, got->err));
    ReleaseState absent;
    absent.notFound = got->err.find(kReleaseNotFound) != std::string::npos;
    absent.failure = std::move(got->exit);
    return absent;
  }
  return ParseReleaseState(got->out);
}

base::Result<std::optional<long long>> ReadLastGoodRevision(const config& c, const std::string& release,
                                                            long long pending) {
  base::Result<Answer> got = ask(c, {"history", release, "--output", "json"}, "reading the release's history");
  if (!got.ok()) return got.status();
  // Unlike for the status, a failed exit is an error here, so that nullopt keeps one meaning: the
  // history was read and holds no revision to go back to.
  if (got->failed) return base::Status::Error(fmt::format("helm history: {}: {}", got->exit, got->err));
  return ParseLastGoodRevision(got->out, pending);
}

std::string DescribePending(const std::string& release, const ReleaseState& state,
                            std::chrono::system_clock::time_point now) {
  std::string when = "at an unknown time";
  if (state.lastDeployed) {
    auto age = now - *state.lastDeployed;
    // The time comes from the stored release and `now` from the caller, so clocks that differ can
    // make the age negative; that is said in words instead of printing a negative duration.
    when = age < decltype(age)::zero() ? "in the future (the clocks disagree)"
                                       : FormatDuration(age) + " ago";
  }
  return fmt::format("release '{}' is pending: revision {} is {}, last touched {}", release, state.version,
                     state.status, when);
}

}  // namespace verdaline::run
