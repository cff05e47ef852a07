#include "internal/run/depupdate.h"

namespace verdaline::run {

std::unique_ptr<DepUpdate> NewDepUpdate(Settings settings) {
  return std::unique_ptr<DepUpdate>(new DepUpdate(std::move(settings)));
}

base::Status DepUpdate::Prepare() {
  if (settings_->Chart.empty()) return base::Status::Error("chart is required");
  if (base::Status s = PrepareRetries("helm dependency update"); !s.ok()) return s;
  std::vector<std::string> args = {"dependency", "update"};
  if (settings_->OCIPlainHTTP) args.push_back("--plain-http");
  args.push_back(settings_->Chart);
  PrepareCommand(std::move(args));
  return base::Status();
}

}  // namespace verdaline::run
