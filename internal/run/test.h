// The test step: after an upgrade, `helm test --logs [--timeout T] RELEASE`
// runs the chart's tests against the release and shows their pods' logs;
// after a failure, the account of the test Pods that failed (explain.h).
#pragma once

#include "internal/env/config.h"
#include "internal/run/helmstep.h"

namespace verdaline::run {

/// Runs the tests of a release.
class Test : public HelmStep {
 public:
  base::Status Prepare() override;
  /// Runs the tests; when they fail, says which of the test hooks are not ready and why.
  base::Status Execute() override;
  std::string_view Name() const override { return "*run.Test"; }

 private:
  friend std::unique_ptr<Test> NewTest(Settings settings);
  explicit Test(Settings settings) : HelmStep(std::move(settings)) {}
};

/// A new test step for Config.Release and Config.Timeout.
std::unique_ptr<Test> NewTest(Settings settings);

}  // namespace verdaline::run
