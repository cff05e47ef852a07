#include "internal/run/retry.h"

#include <fmt/format.h>

#include "internal/base/goduration.h"
#include "internal/base/quote.h"
#include "internal/helmcli/duration.h"

namespace verdaline::run {

std::chrono::nanoseconds RetryPolicy::Delay(long long n) const {
  const std::chrono::nanoseconds bound = std::max<std::chrono::nanoseconds>(firstDelay, kMaxRetryDelay);
  std::chrono::nanoseconds delay = firstDelay;
  // Doubling stops at the bound, which keeps it far from overflowing, and
  // at zero, which stays zero.
  for (long long i = 1; i < n && delay > std::chrono::nanoseconds::zero() && delay < bound; ++i) {
    delay = delay > bound / 2 ? bound : delay * 2;
  }
  return delay;
}

base::Result<RetryPolicy> ReadRetryPolicy(const env::Config& s) {
  RetryPolicy policy;
  // Decoding has made it digits of at most 2147483647.
  if (!s.Retries.empty()) policy.retries = std::stoi(s.Retries);
  policy.firstDelay = kDefaultRetryDelay;
  if (!s.RetryDelay.empty()) {
    std::optional<std::chrono::nanoseconds> delay = helmcli::ParseHelmDuration(s.RetryDelay);
    if (!delay) {
      return base::Status::Error(fmt::format("retry_delay is '{}': not a duration such as 5s, 1m or 1h30m",
                                             base::EscapeUnprintable(s.RetryDelay)));
    }
    policy.firstDelay = *delay;
  }
  return policy;
}

std::string DelayText(std::chrono::nanoseconds delay) {
  if (delay > std::chrono::nanoseconds::zero() && delay < std::chrono::seconds(1)) {
    return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
  }
  return base::FormatDuration(delay);
}

std::string RetryLine(std::string_view what, long long attempt, const RetryPolicy& policy, std::string_view last,
                      std::string_view next) {
  return fmt::format("{}: attempt {} of {} failed: {}; {}\n", what, attempt, static_cast<long long>(policy.retries) + 1,
                     last, next);
}

}  // namespace verdaline::run
