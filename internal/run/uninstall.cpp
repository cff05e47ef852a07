#include "internal/run/uninstall.h"

namespace verdaline::run {

std::unique_ptr<Uninstall> NewUninstall(const env::Config& cfg) {
  std::unique_ptr<Uninstall> u(new Uninstall(newConfig(cfg)));
  u->release_ = cfg.Release;
  u->dryRun_ = cfg.DryRun;
  u->keepHistory_ = cfg.KeepHistory;
  return u;
}

base::Status Uninstall::Prepare() {
  if (release_.empty()) return base::Status::Error("release is required");
  std::vector<std::string> args = {"uninstall"};
  if (dryRun_) args.push_back("--dry-run");
  if (keepHistory_) args.push_back("--keep-history");
  args.push_back(release_);
  prepareCommand(std::move(args));
  return base::Status();
}

}  // namespace verdaline::run
