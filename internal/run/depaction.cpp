#include "internal/run/depaction.h"

namespace verdaline::run {

std::unique_ptr<DepAction> NewDepAction(Settings settings) {
  return std::unique_ptr<DepAction>(new DepAction(std::move(settings)));
}

base::Status DepAction::Prepare() {
  const std::string& action = settings_->DependenciesAction;
  if (settings_->Chart.empty()) return base::Status::Error("chart is required");
  if (action != "build" && action != "update") {
    return base::Status::Error("unknown dependency_action: " + action);
  }
  if (base::Status s = PrepareRetries("helm dependency " + action); !s.ok()) return s;
  PrepareCommand({"dependency", action, settings_->Chart});
  return base::Status();
}

}  // namespace verdaline::run
