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

// The mode table: a mode is one row. Adding one is a row here, with its
// `Slot` value, the builder slot it runs and the builder that slot holds at
// start. The warning about an unknown mode lists the names in row order.
constexpr Mode kModes[] = {
    {"upgrade", {}, Slot::upgrade, &upgrade,
     {"push", "tag", "deployment", "pull_request", "promote", "rollback"}, false},
    {"uninstall", {"delete"}, Slot::uninstall, &uninstall, {"delete"}, false},
    // A closed pull request, and one whose title or labels changed, deploy
    // nothing: they check the chart, which needs no cluster.
    {"lint", {}, Slot::lint, &lint, {"pull_request_closed", "pull_request_metadata"}, false},
    {"help", {}, Slot::help, &help, {}, true},
    {"diff", {}, Slot::diff, &diff, {}, false},
};

bool contains(std::initializer_list<const char*> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool answersTo(const Mode& mode, std::string_view name) {
  return mode.name == name || contains(mode.olderNames, name);
}

// The mode setting decides when it names a mode exactly; otherwise the build
// event does; otherwise the `otherwise` row runs.
const Mode& chooseMode(const env::Config& cfg) {
  for (const Mode& mode : kModes) {
    if (answersTo(mode, cfg.Command)) return mode;
  }
  for (const Mode& mode : kModes) {
    if (contains(mode.events, cfg.DroneEvent)) return mode;
  }
  return *std::find_if(std::begin(kModes), std::end(kModes), [](const Mode& mode) { return mode.otherwise; });
}

bool isMode(std::string_view name) {
  return std::any_of(std::begin(kModes), std::end(kModes), [&](const Mode& mode) { return answersTo(mode, name); });
}

// Every name that chooses a mode, a row's older names before its own.
std::vector<std::string_view> modeNames() {
  std::vector<std::string_view> names;
  for (const Mode& mode : kModes) {
    names.insert(names.end(), mode.olderNames.begin(), mode.olderNames.end());
    names.push_back(mode.name);
  }
  return names;
}

// A mode that is set but names none (a typo, another case) still lets the
// build event choose, so the author is told why that mode runs.
void warnUnknownMode(const env::Config& cfg, const Mode& chosen) {
  if (cfg.Command.empty() || isMode(cfg.Command) || cfg.Stderr == nullptr) return;
  (void)cfg.Stderr->Write(cfg.Secrets.Redact(
      fmt::format("Warning: mode '{}' is none of {}; build event '{}' chose {}\n", base::EscapeUnprintable(cfg.Command),
                  fmt::join(modeNames(), ", "), base::EscapeUnprintable(cfg.DroneEvent), chosen.name)));
}

// The index counts from 0 and tells apart steps that share a name, such as several `AddRepo`
// steps.
void trace(const env::Config& cfg, std::string_view op, const run::Step& step, size_t i) {
  if (cfg.Debug && cfg.Stderr != nullptr) {
    (void)cfg.Stderr->Write(cfg.Secrets.Redact(fmt::format("calling {}.{} (step {})\n", step.Name(), op, i)));
  }
}

}  // namespace

std::span<const Mode> Modes() { return kModes; }

Slot determineSteps(const env::Config& cfg) { return chooseMode(cfg).slot; }

std::string_view ChosenMode(const env::Config& cfg) { return chooseMode(cfg).name; }

base::Result<Plan> NewPlan(env::Config config) {
  Plan plan(std::move(config));
  const env::Config& cfg = *plan.settings_;
  if (cfg.UpdateDependencies && !cfg.DependenciesAction.empty()) {
    return base::Status::Error(
        "update_dependencies is deprecated and cannot be provided together with dependencies_action");
  }
  const Mode& mode = chooseMode(cfg);
  warnUnknownMode(cfg, mode);
  plan.steps_ = (*mode.builder)(plan.settings_);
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
    trace(*settings_, "Execute", step, i);
    if (base::Status s = step.Execute(); !s.ok()) {
      return base::Status::Wrap(fmt::format("while executing {} step: ", step.Name()), std::move(s));
    }
    if (step.EndsRun()) break;
  }
  return base::Status();
}

void Plan::Summarize(run::RunSummary& summary) const {
  for (const auto& step : steps_) step->Summarize(summary);
}

// Starts at 0 and keeps the maximum: steps asking for 0, 2 and 1 give 2, whatever their order.
int Plan::ExitStatus() const {
  int status = 0;
  for (const auto& step : steps_) status = std::max(status, step->ExitStatus());
  return status;
}

}  // namespace verdaline::helm
