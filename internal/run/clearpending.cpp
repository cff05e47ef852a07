#include "internal/run/clearpending.h"

#include <fmt/format.h>

#include "internal/helmcli/releasestate.h"
#include "internal/run/ask.h"

namespace verdaline::run {

std::unique_ptr<ClearPending> NewClearPending(Settings settings, ReleaseReading handedOn) {
  return std::unique_ptr<ClearPending>(new ClearPending(std::move(settings), std::move(handedOn)));
}

base::Result<helmcli::ReleaseState> ClearPending::state() {
  if (handedOn_ && *handedOn_) return **handedOn_;
  return ReadReleaseState(cfg_, settings_->Release);
}

std::vector<std::string> ClearPending::arguments(std::string command, std::vector<std::string> positional) const {
  std::vector<std::string> args = {std::move(command)};
  if (settings_->Wait) args.push_back("--wait");
  if (!settings_->Timeout.empty()) args.insert(args.end(), {"--timeout", settings_->Timeout});
  // Options go before the names: with Wait set and Timeout "5m", a rollback of rel to 2 becomes
  // rollback --wait --timeout 5m rel 2.
  args.insert(args.end(), std::make_move_iterator(positional.begin()), std::make_move_iterator(positional.end()));
  return args;
}

base::Status ClearPending::Prepare() {
  if (settings_->Release.empty()) return base::Status::Error("release is required");
  return base::Status();
}

base::Status ClearPending::Execute() {
  const std::string& release = settings_->Release;
  base::Result<helmcli::ReleaseState> state = this->state();
  if (!state.ok()) return state.status();
  if (!state->Pending()) {
    if (cfg_.debug) cfg_.Trace(fmt::format("release '{}' is not pending: nothing to clear\n", release));
    return base::Status();
  }
  const std::string described = helmcli::DescribePending(release, *state, std::chrono::system_clock::now());
  const bool install = state->status == "pending-install";
  if (install && state->version <= 1) return uninstall(described + "; uninstalling it, since a first install has no "
                                                                   "revision to go back to\n");
  // helm also installs over a failed release (install --replace) and over
  // one uninstalled with its history kept, at a later revision: that history
  // may hold a revision to go back to, and uninstalling would lose it.
  base::Result<std::optional<long long>> revision = ReadLastGoodRevision(cfg_, release, state->version);
  if (!revision.ok()) return revision.status();
  if (!*revision && install) {
    return uninstall(described + "; uninstalling it, since no earlier revision of it was ever deployed\n");
  }
  if (!*revision) {
    return base::Status::Error(described + "; no earlier revision was deployed or superseded, so there is none to "
                                           "roll back to: clear it with helm by hand");
  }
  cfg_.Trace(fmt::format("{}; rolling it back to revision {}\n", described, **revision));
  PrepareCommand(arguments("rollback", {release, std::to_string(**revision)}));
  return cmd_->Run();
}

base::Status ClearPending::uninstall(const std::string& notice) {
  cfg_.Trace(notice);
  PrepareCommand(arguments("uninstall", {settings_->Release}));
  return cmd_->Run();
}

}  // namespace verdaline::run
