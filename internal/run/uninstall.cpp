/*
 * Turns the settings into one helm command line: Prepare rejects an empty release, gathers the
 * flags and hands the list to PrepareCommand.
 */
#include "internal/run/uninstall.h"

namespace verdaline::run {

std::unique_ptr<Uninstall> NewUninstall(Settings settings) {
  // std::make_unique could not reach the private constructor; this friend function can.
  return std::unique_ptr<Uninstall>(new Uninstall(std::move(settings)));
}

base::Status Uninstall::Prepare() {
  const env::Config& s = *settings_;
  if (s.Release.empty()) return base::Status::Error("release is required");
  std::vector<std::string> args = {"uninstall"};
  if (s.DryRun) args.push_back("--dry-run");
  if (s.KeepHistory) args.push_back("--keep-history");
  if (s.IgnoreNotFound) args.push_back("--ignore-not-found");
  // Extra arguments follow the step's own flags, and the release stays last.
  args.insert(args.end(), s.ExtraArgs.begin(), s.ExtraArgs.end());
  args.push_back(s.Release);
  PrepareCommand(std::move(args));
  return base::Status();
}

}  // namespace verdaline::run
