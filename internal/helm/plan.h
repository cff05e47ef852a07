// The plan of a run: the mode table says which builder a run's mode (or,
// when the mode names none, its build event) chooses; that builder turns the
// settings record into an ordered list of steps; the plan prepares every
// step, and only when all of them have prepared does it execute them, in
// order, stopping at the first failure or after a step that completes the
// run (an upgrade that would change nothing).
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "internal/base/status.h"
#include "internal/env/config.h"
#include "internal/run/settings.h"
#include "internal/run/step.h"
#include "internal/run/summary.h"

namespace verdaline::helm {

/// The steps of a mode, in order.
using Steps = std::vector<std::unique_ptr<run::Step>>;
/// A step-list builder: cannot fail and validates nothing.
using Builder = std::function<Steps(const run::Settings& settings)>;

/// The builder slots; tests replace them. Each is read when the plan calls it.
extern Builder help;
extern Builder lint;
extern Builder upgrade;
extern Builder uninstall;
extern Builder diff;

/// Which builder slot a run uses.
enum class Slot { help, lint, upgrade, uninstall, diff };

/// One row of the mode table: a mode, what chooses it and what it runs.
struct Mode {
  std::string_view name;                          ///< as the mode setting gives it
  std::initializer_list<const char*> olderNames;  ///< earlier names that still choose it
  Slot slot;                                      ///< what determineSteps answers for it
  Builder* builder;                               ///< the builder slot it runs
  std::initializer_list<const char*> events;      ///< build events that choose it when the mode names none
  bool otherwise;                                 ///< chosen when neither mode nor event chooses a row
};

/// The mode table, in the order the unknown-mode warning lists the modes.
std::span<const Mode> Modes();

/// Chooses the slot from the mode, or from the build event when the mode names none.
Slot determineSteps(const env::Config& cfg);

/// The name of the mode determineSteps chooses: "upgrade", "help", ...
std::string_view ChosenMode(const env::Config& cfg);

/// A prepared list of steps.
class Plan {
 public:
  /// Executes every step in order; the first failure ends the pass, and so
  /// does a step that says the run is complete (Step::EndsRun), with success.
  base::Status Execute();
  /// After a successful Execute: the largest exit status a step asked for, 0 if none did.
  int ExitStatus() const;
  /// After Execute, whatever its outcome: what the steps found out, added to `summary`.
  void Summarize(run::RunSummary& summary) const;

 private:
  friend base::Result<Plan> NewPlan(env::Config cfg);
  explicit Plan(env::Config cfg) : settings_(std::move(cfg)) {}

  Steps steps_;
  run::Settings settings_;  ///< the plan's own copy of the settings, which its steps share
};

/// Builds the plan of the chosen mode and prepares every step of it.
base::Result<Plan> NewPlan(env::Config cfg);

}  // namespace verdaline::helm
