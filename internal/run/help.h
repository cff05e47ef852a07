// The help step: shows helm's own help text, and succeeds only when help was
// asked for by name.
#pragma once

#include <string>

#include "internal/env/config.h"
#include "internal/run/helmstep.h"

namespace verdaline::run {

/// Runs `helm help`.
class Help : public HelmStep {
 public:
  base::Status Prepare() override;
  /// Runs helm help, then fails unless the mode was exactly "help".
  base::Status Execute() override;
  std::string_view Name() const override { return "*run.Help"; }

 private:
  friend std::unique_ptr<Help> NewHelp(Settings settings);
  explicit Help(Settings settings) : HelmStep(std::move(settings)) {}
};

/// A new help step for the settings record.
std::unique_ptr<Help> NewHelp(Settings settings);

}  // namespace verdaline::run
