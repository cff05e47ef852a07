// Which major version of helm runs at helmExecutable. Helm 4 renamed three of
// the flags the upgrade passes (--atomic, --force and a bare --dry-run), so an
// upgrade that passes one of them asks helm, once, before composing its
// command line; every other command line is the same for both.
#pragma once

#include <string_view>

#include "internal/base/status.h"
#include "internal/run/config.h"

namespace verdaline::run {

/// The major version in what `helm version --template {{.Version}}` prints
/// ("v4.1.4" gives 4), asked through the factory `command`; 3 when helm
/// gives no such answer. With debug on it traces why it asks (`why`, a
/// phrase that names the settings) and what it found. A helm ended by a
/// signal, a run cancelled while helm runs, and an answer longer than
/// kMaxCapturedOutput are failures.
base::Result<int> HelmMajorVersion(const config& c, std::string_view why);

/// The major version at the start of `version` ("v3.17.3" or "3.17.3"), or 0.
int ParseHelmMajor(std::string_view version);

}  // namespace verdaline::run
