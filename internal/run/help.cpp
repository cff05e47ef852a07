#include "internal/run/help.h"

#include <fmt/format.h>

#include "internal/base/quote.h"

namespace verdaline::run {

std::unique_ptr<Help> NewHelp(Settings settings) {
  return std::unique_ptr<Help>(new Help(std::move(settings)));
}

base::Status Help::Prepare() {
  PrepareCommand({"help"});
  return base::Status();
}

base::Status Help::Execute() {
  if (base::Status s = cmd_->Run(); !s.ok()) {
    return base::Status::Wrap(fmt::format("while running '{}': ", cmd_->String()), std::move(s));
  }
  if (settings_->Command == "help") return base::Status();
  return base::Status::Error(fmt::format("unknown command '{}'", base::EscapeUnprintable(settings_->Command)));
}

}  // namespace verdaline::run
