// The test step: after an upgrade, `helm test --logs [--timeout T] RELEASE`
// runs the chart's tests against the release and shows their pods' logs.
#pragma once

#include "internal/env/config.h"
#include "internal/run/helmstep.h"

namespace verdaline::run {

/// Runs the tests of a release.
class Test : public HelmStep {
 public:
  base::Status Prepare() override;
  std::string_view Name() const override { return "*run.Test"; }

 private:
  friend std::unique_ptr<Test> NewTest(Settings settings);
  explicit Test(Settings settings) : HelmStep(std::move(settings)) {}
};

/// A new test step for Config.Release and Config.Timeout.
std::unique_ptr<Test> NewTest(Settings settings);

}  // namespace verdaline::run
