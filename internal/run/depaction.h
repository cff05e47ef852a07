// The dependency-action step: `helm dependency build|update CHART`, as the
// dependency action setting names.
#pragma once

#include "internal/env/config.h"
#include "internal/run/helmstep.h"

namespace verdaline::run {

/// Builds or updates a chart's dependencies.
class DepAction : public HelmStep {
 public:
  base::Status Prepare() override;
  std::string_view Name() const override { return "*run.DepAction"; }

 private:
  friend std::unique_ptr<DepAction> NewDepAction(const env::Config& cfg);
  DepAction(config c, std::string chart, std::string action)
      : HelmStep(std::move(c)), chart_(std::move(chart)), action_(std::move(action)) {}

  std::string chart_;
  std::string action_;  ///< "build" or "update"
};

/// A new dependency-action step for Config.Chart and Config.DependenciesAction.
std::unique_ptr<DepAction> NewDepAction(const env::Config& cfg);

}  // namespace verdaline::run
