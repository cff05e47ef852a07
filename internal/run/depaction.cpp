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
  std::vector<std::string> args = {"dependency", action};
  if (settings_->OCIPlainHTTP) args.push_back("--plain-http");
  args.push_back(settings_->Chart);
  PrepareCommand(std::move(args));
  return base::Status();
}

}  // namespace verdaline::run
