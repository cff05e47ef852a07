// The dependency-action step: `helm dependency build|update [--plain-http]
// CHART`, as the dependency action setting names, with `--plain-http` for OCI
// dependencies over plain HTTP (oci_plain_http), tried again after a failure
// as `retries` allows.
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
  friend std::unique_ptr<DepAction> NewDepAction(Settings settings);
  explicit DepAction(Settings settings) : HelmStep(std::move(settings)) {}
};

/// A new dependency-action step for Config.Chart and Config.DependenciesAction.
std::unique_ptr<DepAction> NewDepAction(Settings settings);

}  // namespace verdaline::run
