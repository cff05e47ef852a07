// Retries of the helm steps that reach the network: how often a failed one is
// tried again (`retries`) and how long the plugin waits before each new try
// (`retry_delay`, doubled after each try up to kMaxRetryDelay), and the one
// line each failed try prints.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/env/config.h"

namespace verdaline::run {

/// The wait before the first retry when `retry_delay` is not set.
inline constexpr std::chrono::seconds kDefaultRetryDelay{5};
/// The longest wait that doubling reaches; a longer `retry_delay` is waited as it is.
inline constexpr std::chrono::minutes kMaxRetryDelay{5};

/// How a failed step is tried again.
struct RetryPolicy {
  int retries = 0;                          ///< tries after the first; 0: none
  std::chrono::nanoseconds firstDelay{};   ///< the wait before the first retry

  /// The wait before retry `n` (1 is the first): firstDelay doubled n-1
  /// times, at most kMaxRetryDelay unless firstDelay is longer already.
  std::chrono::nanoseconds Delay(long long n) const;
};

/// The policy `retries` and `retry_delay` give; a `retry_delay` that is no
/// duration fails, naming the value.
base::Result<RetryPolicy> ReadRetryPolicy(const env::Config& s);

/// A delay as the retry line says it: as Go prints whole seconds ("5s",
/// "5m0s"), and one under a second in milliseconds ("250ms").
std::string DelayText(std::chrono::nanoseconds delay);

/// "WHAT: attempt N of M failed: LAST; NEXT", the line a failed try
/// prints: `last` is helm's last error line, or how it exited when it
/// printed none; `next` says what happens now ("retrying in 5s").
std::string RetryLine(std::string_view what, long long attempt, const RetryPolicy& policy, std::string_view last,
                      std::string_view next);

}  // namespace verdaline::run
