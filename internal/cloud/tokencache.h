// The run's cache of access tokens. helm runs the credential helper anew
// for each of its calls, so the helper keeps each token it got in the run's
// private folder, in a file (mode 0600) named by a hash of the identity and
// its secret: one run asks each endpoint once per identity, and no other
// identity can find the file. The folder goes when the run ends.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/cloud/token.h"

namespace verdaline::cloud {

/// The variable that names the cache's folder in helm's environment.
inline constexpr std::string_view kCacheVariable = "VERDALINE_TOKEN_CACHE";

/// A token this close to its expiry, in seconds, is asked for again.
inline constexpr long kRefreshMargin = 60;

/// The cache file of `identity` (any text that holds what tells one
/// identity from another, its secret too) in `dir`.
std::string CacheFile(const std::string& dir, std::string_view identity);

/// The token in `path`, if there is one that is good for longer than
/// kRefreshMargin after `now`; nullopt otherwise, and for a file that is not
/// a regular file of the plugin's user.
std::optional<AccessToken> ReadCached(const std::string& path, std::time_t now);

/// Writes `token` to `path` (mode 0600), through a new file renamed into
/// place, so that a reader finds the old file or the new one.
base::Status WriteCached(const std::string& path, const AccessToken& token);

}  // namespace verdaline::cloud
