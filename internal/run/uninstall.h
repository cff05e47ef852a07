// The uninstall step: `helm uninstall [--dry-run] [--keep-history]
// [--ignore-not-found] [EXTRA_ARGS...] RELEASE`.
#pragma once

#include "internal/env/config.h"
#include "internal/run/helmstep.h"

namespace verdaline::run {

/// Removes a release from the cluster.
class Uninstall : public HelmStep {
 public:
  base::Status Prepare() override;
  std::string_view Name() const override { return "*run.Uninstall"; }

 private:
  friend std::unique_ptr<Uninstall> NewUninstall(Settings settings);
  explicit Uninstall(Settings settings) : HelmStep(std::move(settings)) {}
};

/// A new uninstall step for Config.Release, DryRun, KeepHistory, IgnoreNotFound
/// and ExtraArgs.
std::unique_ptr<Uninstall> NewUninstall(Settings settings);

}  // namespace verdaline::run
