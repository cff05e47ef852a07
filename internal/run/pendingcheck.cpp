#include "internal/run/pendingcheck.h"

#include <fmt/format.h>

#include <thread>

#include "internal/base/goduration.h"
#include "internal/base/quote.h"
#include "internal/helmcli/duration.h"
#include "internal/helmcli/releasestate.h"
#include "internal/run/ask.h"

namespace verdaline::run {

namespace {

constexpr const char* kDurationExample = "a duration such as 90s, 5m or 1h30m";

}  // namespace

std::unique_ptr<PendingCheck> NewPendingCheck(Settings settings, std::chrono::milliseconds poll,
                                              ReleaseReading handOn) {
  return std::unique_ptr<PendingCheck>(new PendingCheck(std::move(settings), poll, std::move(handOn)));
}

std::chrono::steady_clock::time_point Deadline(std::chrono::steady_clock::time_point now,
                                               std::chrono::nanoseconds limit) {
  using std::chrono::steady_clock;
  if (limit <= std::chrono::nanoseconds::zero()) return now;
  // Go's longest duration, the way to say "for ever", passes the clock's end.
  if (limit > steady_clock::time_point::max() - now) return steady_clock::time_point::max();
  return now + std::chrono::duration_cast<steady_clock::duration>(limit);
}

std::string PendingRefusal(const std::string& describedState) {
  return describedState +
         "; a helm is still deploying it, or one was stopped before it ended. pending_release: wait waits for it to "
         "end; pending_release: rollback clears it once it is pending_timeout old";
}

base::Status PendingCheck::Prepare() {
  const env::Config& s = *settings_;
  if (s.Release.empty()) return base::Status::Error("release is required");
  const std::string& mode = s.PendingRelease;
  if (mode != "fail" && mode != "wait" && mode != "rollback") {
    return base::Status::Error(fmt::format("pending_release is '{}': it takes fail, wait or rollback", base::EscapeUnprintable(mode)));
  }
  std::optional<std::chrono::nanoseconds> limit = kDefaultPendingTimeout;
  if (!s.PendingTimeout.empty()) {
    if (!(limit = helmcli::ParseHelmDuration(s.PendingTimeout))) {
      return base::Status::Error(fmt::format("pending_timeout is '{}': not {}", base::EscapeUnprintable(s.PendingTimeout),
                                             kDurationExample));
    }
  } else if (!s.Timeout.empty() && !(limit = helmcli::ParseHelmDuration(s.Timeout))) {
    return base::Status::Error(
        fmt::format("timeout is '{}': not {}, which pending_timeout takes when unset",
                    base::EscapeUnprintable(s.Timeout), kDurationExample));
  }
  limit_ = *limit;
  // A dry run changes nothing, so there it only waits.
  clears_ = mode == "rollback" && !s.DryRun;
  return base::Status();
}

base::Status PendingCheck::Execute() {
  using std::chrono::steady_clock;
  const std::string& release = settings_->Release;
  const bool fails = settings_->PendingRelease == "fail";
  const steady_clock::time_point deadline = Deadline(steady_clock::now(), fails ? std::chrono::nanoseconds(0) : limit_);
  for (bool first = true;; first = false) {
    base::Result<helmcli::ReleaseState> state = ReadReleaseState(cfg_, release);
    if (!state.ok()) return state.status();
    if (!state->Pending()) {
      if (cfg_.debug) cfg_.Trace(fmt::format("release '{}' is not pending: going on\n", release));
      return goOn(std::move(*state));
    }
    const std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    const std::string described = helmcli::DescribePending(release, *state, now);
    // A revision this old is no deploy that still runs; the next step clears it.
    std::optional<std::chrono::seconds> age = helmcli::Age(*state, now);
    if (clears_ && age && helmcli::AtLeast(*age, limit_)) return goOn(std::move(*state));
    const steady_clock::time_point at = steady_clock::now();
    if (at >= deadline) {
      if (clears_) return goOn(std::move(*state));
      return base::Status::Error(fails ? PendingRefusal(described)
                                       : fmt::format("waited {}: {}", base::FormatDuration(limit_), PendingRefusal(described)));
    }
    if (first) cfg_.Trace(fmt::format("{}; waiting up to {} for it to end\n", described, base::FormatDuration(limit_)));
    std::this_thread::sleep_for(std::min<steady_clock::duration>(poll_, deadline - at));
  }
}

base::Status PendingCheck::goOn(helmcli::ReleaseState state) {
  if (handOn_) *handOn_ = std::move(state);
  return base::Status();
}

}  // namespace verdaline::run
