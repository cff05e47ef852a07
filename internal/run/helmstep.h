// What every step that runs helm has in common: the settings record it was
// built from, its own step settings, the runner its Prepare makes, and an
// Execute that runs that runner, once or, for a step that reaches the
// network, again after each failure as `retries` allows (a new runner for
// the same command each time). helm's standard input is the null device,
// except for a step that hands helm a password: that one arrives through a
// pipe, never in an argument.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/stream.h"
#include "internal/run/cmd.h"
#include "internal/run/config.h"
#include "internal/run/retry.h"
#include "internal/run/settings.h"
#include "internal/run/step.h"

namespace verdaline::run {

/// The base of the helm steps.
class HelmStep : public Step {
 public:
  /// Runs the prepared command, with the retries PrepareRetries allowed; its outcome unchanged.
  base::Status Execute() override { return RunRetried({}); }

 protected:
  explicit HelmStep(Settings settings) : settings_(std::move(settings)), cfg_(newConfig(*settings_)) {}
  /// Finishes Prepare: makes the runner for helm with the global flags, then `args`.
  void PrepareCommand(std::vector<std::string> args);
  /// After PrepareCommand: helm reads `secret` from its standard input, a pipe.
  void FeedStdin(std::string secret);
  /// In Prepare, for a step that reaches the network: reads `retries` and
  /// `retry_delay`; `what` names the command in the retry lines ("helm repo add stable").
  base::Status PrepareRetries(std::string what);

  /// Why a failed try must not be tried again, or "" when it may be.
  using RetryCheck = std::function<std::string()>;
  /// Runs the prepared command. With retries, a failure that `check` (if
  /// given) lets pass is tried again with a new runner for the same command
  /// after the policy's delay, each failed try printing one line with helm's
  /// last error line; a cancelled run is never tried again.
  base::Status RunRetried(const RetryCheck& check);
  /// Whether PrepareRetries allowed any retry.
  bool Retries() const { return retry_.retries > 0; }
  /// After RunRetried failed: whether helm itself failed and said so, by
  /// exiting with a failure status, rather than being ended by a signal or
  /// never starting; only then is the cluster worth asking why.
  bool HelmReportedFailure() const;

  Settings settings_;  ///< the record the step was built from
  config cfg_;
  std::unique_ptr<base::StringInput> input_;  ///< what FeedStdin gave; outlives cmd_
  std::unique_ptr<cmd> cmd_;  ///< empty until Prepare

 private:
  /// A new runner for the prepared command, fed as the first one was.
  void remakeCommand();

  std::vector<std::string> args_;  ///< the prepared command's arguments, global flags first
  std::string stdin_;              ///< what FeedStdin gave, for each new runner
  RetryPolicy retry_;              ///< no retries unless PrepareRetries read some
  std::string retryWhat_;
};

}  // namespace verdaline::run
