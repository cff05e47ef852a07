#include "internal/run/depaction.h"

namespace verdaline::run {

std::unique_ptr<DepAction> NewDepAction(const env::Config& cfg) {
  return std::unique_ptr<DepAction>(new DepAction(newConfig(cfg), cfg.Chart, cfg.DependenciesAction));
}

base::Status DepAction::Prepare() {
  if (chart_.empty()) return base::Status::Error("chart is required");
  if (action_ != "build" && action_ != "update") {
    return base::Status::Error("unknown dependency_action: " + action_);
  }
  PrepareCommand({"dependency", action_, chart_});
  return base::Status();
}

}  // namespace verdaline::run
