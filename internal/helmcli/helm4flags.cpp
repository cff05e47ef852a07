#include "internal/helmcli/helm4flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "internal/base/quote.h"

namespace verdaline::helmcli {
namespace {

constexpr std::array<std::string_view, 3> kWaitStrategies = {"watcher", "legacy", "hookOnly"};
constexpr std::array<std::string_view, 3> kServerSide = {"true", "false", "auto"};

template <size_t N>
bool oneOf(const std::string& value, const std::array<std::string_view, N>& values) {
  return std::find(values.begin(), values.end(), value) != values.end();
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

std::vector<std::string_view> Helm4Settings(const env::Config& s) {
  std::vector<std::string_view> names;
  if (!s.WaitStrategy.empty()) names.push_back("wait_strategy");
  if (!s.ServerSide.empty()) names.push_back("server_side");
  if (s.ForceConflicts) names.push_back("force_conflicts");
  return names;
}

// Helm 3's one wait is what Helm 4 calls the legacy one.
base::Status CheckHelm4Available(const env::Config& s, int major) {
  if (major >= 4) return base::Status();
  std::vector<std::string> needing;
  if (!s.WaitStrategy.empty() && s.WaitStrategy != "legacy") needing.push_back("wait_strategy " + s.WaitStrategy);
  if (!s.ServerSide.empty()) needing.push_back("server_side");
  if (s.ForceConflicts) needing.push_back("force_conflicts");
  if (needing.empty()) return base::Status();
  std::vector<std::string_view> names(needing.begin(), needing.end());
  return base::Status::Error(fmt::format("{} {} Helm 4, but helm is Helm {}", JoinedNames(names),
                                         needing.size() == 1 ? "needs" : "need", major));
}

std::string WaitFlag(const env::Config& s, bool helm4) {
  if (!helm4 || s.WaitStrategy.empty()) return "--wait";
  return "--wait=" + s.WaitStrategy;
}

bool WaitImplied(const env::Config& s, bool helm4) {
  return helm4 && s.AtomicUpgrade && !s.WaitStrategy.empty();
}

void AppendApplyFlags(std::vector<std::string>& args, const env::Config& s) {
  if (!s.ServerSide.empty()) args.push_back("--server-side=" + s.ServerSide);
  if (s.ForceConflicts) args.push_back("--force-conflicts");
}

std::string JoinedNames(const std::vector<std::string_view>& names) {
  if (names.size() < 2) return names.empty() ? "" : std::string(names[0]);
  return fmt::format("{} and {}", fmt::join(names.begin(), names.end() - 1, ", "), names.back());
}

}  // namespace verdaline::helmcli
