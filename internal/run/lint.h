// The lint step: `helm lint` with the chart values (secret_values through a
// private file), the strict switch and the extra arguments.
#pragma once

#include "internal/env/config.h"
#include "internal/run/helmstep.h"

namespace verdaline::run {

/// Checks a chart.
class Lint : public HelmStep {
 public:
  base::Status Prepare() override;
  std::string_view Name() const override { return "*run.Lint"; }

 private:
  friend std::unique_ptr<Lint> NewLint(Settings settings);
  explicit Lint(Settings settings) : HelmStep(std::move(settings)) {}

  std::string secretValuesFile_;  ///< the file of secret_values; empty without them
};

/// A new lint step for Config.Chart, the values settings, LintStrictly and
/// ExtraArgs.
std::unique_ptr<Lint> NewLint(Settings settings);

}  // namespace verdaline::run
