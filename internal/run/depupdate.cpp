#include "internal/run/depupdate.h"

namespace verdaline::run {

std::unique_ptr<DepUpdate> NewDepUpdate(const env::Config& cfg) {
  return std::unique_ptr<DepUpdate>(new DepUpdate(newConfig(cfg), cfg.Chart));
}

base::Status DepUpdate::Prepare() {
  if (chart_.empty()) return base::Status::Error("chart is required");
  PrepareCommand({"dependency", "update", chart_});
  return base::Status();
}

}  // namespace verdaline::run
