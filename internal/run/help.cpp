#include "internal/run/help.h"

#include <fmt/format.h>

namespace verdaline::run {

std::unique_ptr<Help> NewHelp(const env::Config& cfg) {
  return std::unique_ptr<Help>(new Help(newConfig(cfg), cfg.Command));
}

base::Status Help::Prepare() {
  PrepareCommand({"help"});
  return base::Status();
}

base::Status Help::Execute() {
  if (base::Status s = cmd_->Run(); !s.ok()) {
    return base::Status::Wrap(fmt::format("while running '{}': ", cmd_->String()), std::move(s));
  }
  if (helmCommand_ == "help") return base::Status();
  return base::Status::Error(fmt::format("unknown command '{}'", helmCommand_));
}

}  // namespace verdaline::run
