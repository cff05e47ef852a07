// The rules of the upgrade options that users once passed through
// extra_args and now have settings of their own (post_renderer_args,
// reset_then_reuse_values, labels, keyring), checked before anything runs:
// what helm would refuse, or silently ignore, fails with a message that
// names the settings.
#pragma once

#include <array>
#include <string_view>

#include "internal/base/status.h"
#include "internal/env/config.h"

namespace verdaline::helmcli {

/// The labels helm keeps for itself on a release and refuses in --labels.
inline constexpr std::array<std::string_view, 6> kSystemLabels = {"name",    "owner",     "status",
                                                                  "version", "createdAt", "modifiedAt"};

/// Fails when a label is not KEY=VALUE with a KEY that starts with a letter
/// or a digit, or is one of helm's own; when reset_then_reuse_values comes
/// with reuse_values, which makes helm ignore it; when keyring comes without
/// verify, or post_renderer_args without post_renderer, which pass nothing.
base::Status CheckUpgradeOptions(const env::Config& s);

}  // namespace verdaline::helmcli
