// The upgrade options that only Helm 4 has, and those it renamed: the
// settings marked kHelm4 and kRenamedInHelm4 in the settings table, such as
// the strategy of Helm 4's wait (`wait_strategy`), server-side apply
// (`server_side`) and taking fields that another field manager owns
// (`force_conflicts`). Their values are checked before anything runs, and
// with Helm 3 each Helm-4-only setting is an error that says it needs Helm 4,
// but for the value its row says Helm 3 takes too (a legacy wait).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"
#include "internal/env/config.h"

namespace verdaline::helmcli {

/// Fails when wait_strategy or server_side holds none of its values, or when
/// force_conflicts comes with force_upgrade, which helm refuses together.
base::Status CheckHelm4Values(const env::Config& s);

/// The names of the settings given that only mean something with Helm 4.
std::vector<std::string> Helm4Settings(const env::Config& s);

/// The names of the settings given whose options Helm 4 knows by other names.
std::vector<std::string> RenamedInHelm4(const env::Config& s);

/// With Helm 3: fails, naming every setting given that needs Helm 4.
base::Status CheckHelm4Available(const env::Config& s, int major);

/// The flag wait_for_upgrade passes: "--wait", or with Helm 4 and a
/// wait_strategy "--wait=STRATEGY".
std::string WaitFlag(const env::Config& s, bool helm4);

/// Whether Helm 4 waits without wait_for_upgrade in a way that wait_strategy
/// chooses: its rollback on failure waits with the watcher unless told otherwise.
bool WaitImplied(const env::Config& s, bool helm4);

/// "a", "a and b", "a, b and c".
std::string JoinedNames(const std::vector<std::string>& names);

}  // namespace verdaline::helmcli
