// A step of a plan: prepared first (checks, files, command line), executed
// later (the action itself), each returning success or a failure.
#pragma once

#include <string_view>

#include "internal/base/status.h"

namespace verdaline::run {

struct RunSummary;

/// The interface every step implements.
class Step {
 public:
  virtual ~Step() = default;
  /// Performs the step's action.
  virtual base::Status Execute() = 0;
  /// Checks the step's settings and makes everything ready for Execute.
  virtual base::Status Prepare() = 0;
  /// The step kind's display name, such as "*run.Upgrade".
  virtual std::string_view Name() const = 0;
  /// After a successful Execute: the run's exit status that the step asks for, 0 unless it says more.
  virtual int ExitStatus() const { return 0; }
  /// After a successful Execute: whether the run is complete, so that no later step runs.
  virtual bool EndsRun() const { return false; }
  /// After Execute: adds what the step found out to the run's summary (summary.h); most find out nothing.
  virtual void Summarize(RunSummary& summary) const { (void)summary; }
};

}  // namespace verdaline::run
