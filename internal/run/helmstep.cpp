#include "internal/run/helmstep.h"

namespace verdaline::run {

void HelmStep::prepareCommand(std::vector<std::string> args) {
  std::vector<std::string> all = cfg_.globalFlags();
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  cmd_ = newHelmCommand(cfg_, std::move(all));
}

}  // namespace verdaline::run
