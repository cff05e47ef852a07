// What every step that runs helm has in common: the settings record it was
// built from, its own step settings, the runner its Prepare makes, and an Execute that runs that runner once. helm's
// standard input is the null device, except for a step that hands helm a
// password: that one arrives through a pipe, never in an argument.
#pragma once

#include <memory>
#include <string>

#include "internal/base/stream.h"
#include "internal/run/cmd.h"
#include "internal/run/config.h"
#include "internal/run/settings.h"
#include "internal/run/step.h"

namespace verdaline::run {

/// The base of the helm steps.
class HelmStep : public Step {
 public:
  /// Runs the prepared command and returns its outcome unchanged.
  base::Status Execute() override { return cmd_->Run(); }

 protected:
  explicit HelmStep(Settings settings) : settings_(std::move(settings)), cfg_(newConfig(*settings_)) {}
  /// Finishes Prepare: makes the runner for helm with the global flags, then `args`.
  void PrepareCommand(std::vector<std::string> args);
  /// After PrepareCommand: helm reads `secret` from its standard input, a pipe.
  void FeedStdin(std::string secret);

  Settings settings_;  ///< the record the step was built from
  config cfg_;
  std::unique_ptr<base::StringInput> input_;  ///< what FeedStdin gave; outlives cmd_
  std::unique_ptr<cmd> cmd_;  ///< empty until Prepare
};

}  // namespace verdaline::run
