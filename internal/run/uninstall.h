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
  friend std::unique_ptr<Uninstall> NewUninstall(const env::Config& cfg);
  explicit Uninstall(config c) : HelmStep(std::move(c)) {}

  std::string release_;
  bool dryRun_ = false;
  bool keepHistory_ = false;
  bool ignoreNotFound_ = false;
  std::vector<std::string> extraArgs_;
};

/// A new uninstall step for Config.Release, DryRun, KeepHistory, IgnoreNotFound
/// and ExtraArgs.
std::unique_ptr<Uninstall> NewUninstall(const env::Config& cfg);

}  // namespace verdaline::run
