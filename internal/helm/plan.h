// The plan of a run: the mode's builder turns the settings record into an
// ordered list of steps; the plan prepares every step, and only when all of
// them have prepared does it execute them, in order, stopping at the first
// failure.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "internal/base/status.h"
#include "internal/env/config.h"
#include "internal/run/step.h"

namespace verdaline::helm {

/// The steps of a mode, in order.
using Steps = std::vector<std::unique_ptr<run::Step>>;
/// A step-list builder: cannot fail and validates nothing.
using Builder = std::function<Steps(env::Config cfg)>;

/// The builder slots; tests replace them. Each is read when the plan calls it.
extern Builder help;
extern Builder lint;
extern Builder upgrade;
extern Builder uninstall;
extern Builder diff;

/// Which builder slot a run uses.
enum class Slot { help, lint, upgrade, uninstall, diff };

/// Chooses the slot from the mode, or from the build event when the mode names none.
Slot determineSteps(const env::Config& cfg);

/// A prepared list of steps.
class Plan {
 public:
  /// Executes every step in order; the first failure ends the pass.
  base::Status Execute();
  /// After a successful Execute: the largest exit status a step asked for, 0 if none did.
  int ExitStatus() const;

 private:
  friend base::Result<Plan> NewPlan(env::Config cfg);
  explicit Plan(env::Config cfg) : cfg_(std::move(cfg)) {}

  Steps steps_;
  env::Config cfg_;  ///< the plan's own copy of the settings
};

/// Builds the plan of the chosen mode and prepares every step of it.
base::Result<Plan> NewPlan(env::Config cfg);

}  // namespace verdaline::helm
