#include "internal/run/helmstep.h"

#include <fmt/format.h>

#include <thread>

#include "internal/base/lastline.h"
#include "internal/helmcli/texts.h"
#include "internal/sys/signals.h"

namespace verdaline::run {

void HelmStep::PrepareCommand(std::vector<std::string> args) {
  args_ = cfg_.globalFlags();
  args_.insert(args_.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  cmd_ = newHelmCommand(cfg_, args_);
}

void HelmStep::FeedStdin(std::string secret) {
  stdin_ = std::move(secret);
  input_ = std::make_unique<base::StringInput>(stdin_);
  cmd_->Stdin(input_.get());
}

base::Status HelmStep::PrepareRetries(std::string what) {
  base::Result<RetryPolicy> policy = ReadRetryPolicy(*settings_);
  if (!policy.ok()) return policy.status();
  retry_ = *policy;
  retryWhat_ = std::move(what);
  return base::Status();
}

void HelmStep::remakeCommand() {
  const bool fed = input_ != nullptr;
  cmd_ = newHelmCommand(cfg_, args_);
  if (fed) FeedStdin(std::move(stdin_));
}

// Without retries helm's standard error goes where it always goes. With
// them it passes through a tee on the way there, which keeps helm's last
// error line for the retry line: every byte still reaches the same stream,
// redacted there as before, and the line is redacted when it is printed.
base::Status HelmStep::RunRetried(const RetryCheck& check) {
  if (retry_.retries == 0) return cmd_->Run();
  for (long long attempt = 1;; ++attempt) {
    base::LastLineOutput tee(cfg_.err, helmcli::kErrorLinePrefix);
    cmd_->Stderr(&tee);
    base::Status s = cmd_->Run();
    cmd_->Stderr(cfg_.err);
    if (s.ok() || sys::CancellationSignal() != 0 || attempt > retry_.retries) return s;
    const std::string last = tee.Line().empty() ? s.message() : tee.Line();
    if (std::string whyNot = check ? check() : std::string(); !whyNot.empty()) {
      cfg_.Trace(RetryLine(retryWhat_, attempt, retry_, last, "not retried: " + whyNot));
      return s;
    }
    const std::chrono::nanoseconds delay = retry_.Delay(attempt);
    cfg_.Trace(RetryLine(retryWhat_, attempt, retry_, last, "retrying in " + DelayText(delay)));
    std::this_thread::sleep_for(delay);
    remakeCommand();
  }
}

bool HelmStep::HelmReportedFailure() const {
  const ExitState* state = cmd_ ? cmd_->ProcessState() : nullptr;
  return state != nullptr && state->Exited() && !state->Success();
}

}  // namespace verdaline::run
