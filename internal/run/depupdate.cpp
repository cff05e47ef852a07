#include "internal/run/depupdate.h"

namespace verdaline::run {

std::unique_ptr<DepUpdate> NewDepUpdate(Settings settings) {
  return std::unique_ptr<DepUpdate>(new DepUpdate(std::move(settings)));
}

base::Status DepUpdate::Prepare() {
  if (settings_->Chart.empty()) return base::Status::Error("chart is required");
  if (base::Status s = PrepareRetries("helm dependency update"); !s.ok()) return s;
  PrepareCommand({"dependency", "update", settings_->Chart});
  return base::Status();
}

}  // namespace verdaline::run
