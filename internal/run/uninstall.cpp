#include "internal/run/uninstall.h"

namespace verdaline::run {

std::unique_ptr<Uninstall> NewUninstall(const env::Config& cfg) {
  std::unique_ptr<Uninstall> u(new Uninstall(newConfig(cfg)));
  u->release_ = cfg.Release;
  u->dryRun_ = cfg.DryRun;
  u->keepHistory_ = cfg.KeepHistory;
  u->ignoreNotFound_ = cfg.IgnoreNotFound;
  u->extraArgs_ = cfg.ExtraArgs;
  return u;
}

base::Status Uninstall::Prepare() {
  if (release_.empty()) return base::Status::Error("release is required");
  std::vector<std::string> args = {"uninstall"};
  if (dryRun_) args.push_back("--dry-run");
  if (keepHistory_) args.push_back("--keep-history");
  if (ignoreNotFound_) args.push_back("--ignore-not-found");
  args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
  args.push_back(release_);
  PrepareCommand(std::move(args));
  return base::Status();
}

}  // namespace verdaline::run
