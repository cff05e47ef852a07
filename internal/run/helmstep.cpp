/*
 * Builds the command that a helm step later executes, with the global flags ahead of the step's
 * own arguments.
 */
#include "internal/run/helmstep.h"

namespace verdaline::run {

void HelmStep::PrepareCommand(std::vector<std::string> args) {
  std::vector<std::string> all = cfg_.globalFlags();
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  cmd_ = newHelmCommand(cfg_, std::move(all));
}

void HelmStep::FeedStdin(std::string secret) {
  // The step owns the input because the command gets only a pointer.
  input_ = std::make_unique<base::StringInput>(std::move(secret));
  cmd_->Stdin(input_.get());
}

}  // namespace verdaline::run
