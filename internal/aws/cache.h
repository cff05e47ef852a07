// The run's cache of temporary credentials. helm starts the credential
// helper afresh for each of its calls, so a role's credentials are kept for
// the run in a folder of the plugin's private folder, which the plugin names
// in helm's environment (kCacheVariable) and removes at its end. Each
// identity has its file, named by a hash of everything that makes it (so no
// other identity's file is read), written 0600 and replaced whole.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/aws/credentials.h"

namespace verdaline::aws {

/// The variable of helm's environment that names the cache folder.
inline constexpr std::string_view kCacheVariable = "VERDALINE_CREDENTIAL_CACHE";

/// Credentials that expire within this many seconds are fetched again.
inline constexpr long kRefreshMargin = 5L * 60;

/// The file name for the identity made of `parts`: "aws-" and the hex
/// SHA-256 of them, each part delimited, so that different parts never give
/// the same name.
std::string CacheName(const std::vector<std::string_view>& parts);

/// The credentials kept in `dir` under `name`, unless they are missing,
/// unreadable, not the effective user's own file with mode 0600, or expire
/// within kRefreshMargin of `now`.
std::optional<Expiring> LoadCached(const std::string& dir, const std::string& name, std::time_t now);

/// Keeps `c` in `dir` under `name`, replacing any older file; a failure is
/// only a lost saving, so it is not reported.
void StoreCached(const std::string& dir, const std::string& name, const Expiring& c);

}  // namespace verdaline::aws
