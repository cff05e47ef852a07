#include "internal/helmcli/upgradeoptions.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/base/ascii.h"
#include "internal/base/quote.h"

namespace verdaline::helmcli {

namespace {

base::Status checkLabel(const std::string& label) {
  size_t eq = label.find('=');
  std::string_view key = std::string_view(label).substr(0, eq);
  if (eq == std::string::npos || key.empty() || !base::IsAsciiAlnum(key[0])) {
    return base::Status::Error(fmt::format("labels: '{}' is not KEY=VALUE with a KEY that starts with a letter or a digit",
                                           base::EscapeUnprintable(label)));
  }
  if (std::find(kSystemLabels.begin(), kSystemLabels.end(), key) != kSystemLabels.end()) {
    return base::Status::Error(fmt::format("labels: '{}' is one of the labels helm keeps for itself ({})",
                                           base::EscapeUnprintable(key), fmt::join(kSystemLabels, ", ")));
  }
  return base::Status();
}

}  // namespace

base::Status CheckUpgradeOptions(const env::Config& s) {
  for (const std::string& label : s.Labels) {
    if (base::Status st = checkLabel(label); !st.ok()) return st;
  }
  if (s.ResetThenReuseValues && s.ReuseValues) {
    return base::Status::Error(
        "reset_then_reuse_values and reuse_values cannot be given together: helm ignores "
        "--reset-then-reuse-values with --reuse-values");
  }
  if (!s.Keyring.empty() && !s.Verify) {
    return base::Status::Error("keyring is set but verify is off: the keyring is only read to verify the chart");
  }
  if (!s.PostRendererArgs.empty() && s.PostRenderer.empty()) {
    return base::Status::Error("post_renderer_args is set but post_renderer is empty");
  }
  return base::Status();
}

}  // namespace verdaline::helmcli
