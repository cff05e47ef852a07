#include "internal/helmcli/helm4flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "internal/base/quote.h"
#include "internal/env/fields.h"

namespace verdaline::helmcli {
namespace {

constexpr std::array<std::string_view, 3> kWaitStrategies = {"watcher", "legacy", "hookOnly"};
constexpr std::array<std::string_view, 3> kServerSide = {"true", "false", "auto"};

template <size_t N>
bool oneOf(const std::string& value, const std::array<std::string_view, N>& values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The names of the settings given whose rows carry the mark `marked`.
std::vector<std::string> givenMarked(const env::Config& s, bool env::Field<env::Config>::*marked) {
  std::vector<std::string> names;
  for (const env::Field<env::Config>& f : env::ConfigFields()) {
    if (f.*marked && env::IsGiven(s, f)) names.push_back(env::SettingName(f));
  }
  return names;
}

}  // namespace

base::Status CheckHelm4Values(const env::Config& s) {
  if (!s.WaitStrategy.empty() && !oneOf(s.WaitStrategy, kWaitStrategies)) {
    return base::Status::Error(
        fmt::format("wait_strategy must be watcher, legacy or hookOnly, not '{}'",
                                   base::EscapeUnprintable(s.WaitStrategy)));
  }
  if (!s.ServerSide.empty() && !oneOf(s.ServerSide, kServerSide)) {
    return base::Status::Error(fmt::format("server_side must be true, false or auto, not '{}'",
                                               base::EscapeUnprintable(s.ServerSide)));
  }
  if (s.ForceConflicts && s.Force) {
    return base::Status::Error(
        "force_conflicts and force_upgrade cannot be given together: helm refuses --force-conflicts with "
        "--force-replace");
  }
  return base::Status();
}

std::vector<std::string> Helm4Settings(const env::Config& s) {
  return givenMarked(s, &env::Field<env::Config>::helm4Only);
}

std::vector<std::string> RenamedInHelm4(const env::Config& s) {
  return givenMarked(s, &env::Field<env::Config>::renamedInHelm4);
}

// Where Helm 3 takes one of a setting's values (its one wait is what Helm 4
// calls the legacy one), the value is what needs Helm 4, and is named.
base::Status CheckHelm4Available(const env::Config& s, int major) {
  if (major >= 4) return base::Status();
  std::vector<std::string> needing;
  for (const env::Field<env::Config>& f : env::ConfigFields()) {
    if (!f.helm4Only || !env::IsGiven(s, f)) continue;
    std::string_view value = env::TextOf(s, f);
    if (f.helm3Takes.empty()) {
      needing.push_back(env::SettingName(f));
    } else if (value != f.helm3Takes) {
      needing.push_back(fmt::format("{} {}", env::SettingName(f), value));
    }
  }
  if (needing.empty()) return base::Status();
  return base::Status::Error(fmt::format("{} {} Helm 4, but helm is Helm {}", JoinedNames(needing),
                                         needing.size() == 1 ? "needs" : "need", major));
}

std::string WaitFlag(const env::Config& s, bool helm4) {
  if (!helm4 || s.WaitStrategy.empty()) return "--wait";
  return "--wait=" + s.WaitStrategy;
}

bool WaitImplied(const env::Config& s, bool helm4) {
  return helm4 && s.AtomicUpgrade && !s.WaitStrategy.empty();
}

std::string JoinedNames(const std::vector<std::string>& names) {
  if (names.size() < 2) return names.empty() ? "" : std::string(names[0]);
  return fmt::format("{} and {}", fmt::join(names.begin(), names.end() - 1, ", "), names.back());
}

}  // namespace verdaline::helmcli
