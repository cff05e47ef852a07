// The dependency-update step: `helm dependency update [--plain-http] CHART`,
// with `--plain-http` for OCI dependencies over plain HTTP (oci_plain_http),
// tried again after a failure as `retries` allows.
#pragma once

#include "internal/env/config.h"
#include "internal/run/helmstep.h"

namespace verdaline::run {

/// Brings a chart's dependencies up to date.
class DepUpdate : public HelmStep {
 public:
  base::Status Prepare() override;
  std::string_view Name() const override { return "*run.DepUpdate"; }

 private:
  friend std::unique_ptr<DepUpdate> NewDepUpdate(Settings settings);
  explicit DepUpdate(Settings settings) : HelmStep(std::move(settings)) {}
};

/// A new dependency-update step for Config.Chart.
std::unique_ptr<DepUpdate> NewDepUpdate(Settings settings);

}  // namespace verdaline::run
