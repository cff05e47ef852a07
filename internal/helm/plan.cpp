#include "internal/helm/plan.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/base/quote.h"
#include "internal/helm/builders.h"
#include "internal/sys/signals.h"

namespace verdaline::helm {

Builder help = HelpSteps;
Builder lint = LintSteps;
Builder upgrade = UpgradeSteps;
Builder uninstall = UninstallSteps;
Builder diff = DiffSteps;

namespace {

constexpr const char* kModes[] = {"upgrade", "delete", "uninstall", "lint", "help", "diff"};

bool isMode(const std::string& mode) {
  return std::find(std::begin(kModes), std::end(kModes), mode) != std::end(kModes);
}

const char* slotName(Slot slot) {
  switch (slot) {
    case Slot::upgrade: return "upgrade";
    case Slot::uninstall: return "uninstall";
    case Slot::lint: return "lint";
    case Slot::diff: return "diff";
    case Slot::help: break;
  }
  return "help";
}

// A mode that is set but names none (a typo, another case) still lets the
// build event choose, so the author is told why that mode runs.
void warnUnknownMode(const env::Config& cfg, Slot chosen) {
  if (cfg.Command.empty() || isMode(cfg.Command) || cfg.Stderr == nullptr) return;
  (void)cfg.Stderr->Write(cfg.Secrets.Redact(
      fmt::format("Warning: mode '{}' is none of {}; build event '{}' chose {}\n", base::EscapeUnprintable(cfg.Command),
                  fmt::join(kModes, ", "), base::EscapeUnprintable(cfg.DroneEvent), slotName(chosen))));
}

}  // namespace

Slot determineSteps(const env::Config& cfg) {
  const std::string& mode = cfg.Command;
  if (mode == "upgrade") return Slot::upgrade;
  if (mode == "delete" || mode == "uninstall") return Slot::uninstall;
  if (mode == "lint") return Slot::lint;
  if (mode == "help") return Slot::help;
  if (mode == "diff") return Slot::diff;

  const std::string& event = cfg.DroneEvent;
  for (const char* e : {"push", "tag", "deployment", "pull_request", "promote", "rollback"}) {
    if (event == e) return Slot::upgrade;
  }
  if (event == "delete") return Slot::uninstall;
  return Slot::help;
}

namespace {

const Builder& slotBuilder(Slot slot) {
  switch (slot) {
    case Slot::upgrade: return upgrade;
    case Slot::uninstall: return uninstall;
    case Slot::lint: return lint;
    case Slot::diff: return diff;
    case Slot::help: break;
  }
  return help;
}

void trace(const env::Config& cfg, std::string_view op, const run::Step& step, size_t i) {
  if (cfg.Debug && cfg.Stderr != nullptr) {
    (void)cfg.Stderr->Write(cfg.Secrets.Redact(fmt::format("calling {}.{} (step {})\n", step.Name(), op, i)));
  }
}

}  // namespace

base::Result<Plan> NewPlan(env::Config config) {
  Plan plan(std::move(config));
  const env::Config& cfg = plan.cfg_;
  if (cfg.UpdateDependencies && !cfg.DependenciesAction.empty()) {
    return base::Status::Error(
        "update_dependencies is deprecated and cannot be provided together with dependencies_action");
  }
  Slot slot = determineSteps(cfg);
  warnUnknownMode(cfg, slot);
  plan.steps_ = slotBuilder(slot)(cfg);
  for (size_t i = 0; i < plan.steps_.size(); ++i) {
    run::Step& step = *plan.steps_[i];
    trace(cfg, "Prepare", step, i);
    base::Status s = step.Prepare();
    // A signal passed on to a helm the step ran stops the plan here.
    if (int sig = sys::CancellationSignal(); s.ok() && sig != 0) s = base::Status::Error(sys::StoppedBySignal(sig));
    if (!s.ok()) return base::Status::Wrap(fmt::format("while preparing {} step: ", step.Name()), std::move(s));
  }
  return plan;
}

base::Status Plan::Execute() {
  for (size_t i = 0; i < steps_.size(); ++i) {
    run::Step& step = *steps_[i];
    trace(cfg_, "Execute", step, i);
    if (base::Status s = step.Execute(); !s.ok()) {
      return base::Status::Wrap(fmt::format("while executing {} step: ", step.Name()), std::move(s));
    }
  }
  return base::Status();
}

int Plan::ExitStatus() const {
  int status = 0;
  for (const auto& step : steps_) status = std::max(status, step->ExitStatus());
  return status;
}

}  // namespace verdaline::helm
