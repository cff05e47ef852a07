#include "internal/helmcli/atomicoutcome.h"

#include <fmt/format.h>

#include <charconv>

#include "internal/base/quote.h"
#include "internal/helmcli/texts.h"

namespace verdaline::helmcli {
namespace {

// The revision a rollback went back to, from helm's description "Rollback to N"; 0 if none.
long long rolledBackTo(std::string_view description) {
  if (!description.starts_with(kRollbackDescription)) return 0;
  description.remove_prefix(kRollbackDescription.size());
  long long revision = 0;
  auto [end, ec] = std::from_chars(description.data(), description.data() + description.size(), revision);
  return ec == std::errc() && end == description.data() + description.size() ? revision : 0;
}

}  // namespace

std::string AtomicOutcome(std::string_view release, const base::Result<ReleaseState>& state) {
  if (!state.ok()) return fmt::format("the state of release {} is unknown: {}", release, state.status().message());
  if (!state->exists) {
    if (state->notFound) return fmt::format("release {} is not installed: helm removed the failed install", release);
    return fmt::format("the state of release {} is unknown: helm status: {}", release, state->failure);
  }
  if (long long to = rolledBackTo(state->description); to > 0 && state->status == "deployed") {
    return fmt::format("release {} is rolled back to revision {} (as revision {})", release, to, state->version);
  }
  // helm's texts, as any JSON string may hold, are shown with their
  // unprintable characters escaped, so that they cannot forge a line.
  std::string reason = state->description.empty() ? "" : ": " + base::EscapeUnprintable(state->description);
  if (state->status == "failed") {
    return fmt::format("release {} failed at revision {} and is not rolled back{}", release, state->version, reason);
  }
  return fmt::format("release {} is {} at revision {} and is not rolled back{}", release,
                     base::EscapeUnprintable(state->status), state->version, reason);
}

}  // namespace verdaline::helmcli
