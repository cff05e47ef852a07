// The texts of helm's that the plugin reads. helm's answers are read as JSON
// wherever helm gives JSON; these few are where nothing else tells.
#pragma once

#include <string_view>

namespace verdaline::helmcli {

/// helm's storage error for a release with no revision left
/// (`driver.ErrReleaseNotFound`), the same in Helm 3 and Helm 4. helm exits
/// with status 1 for every failure, so this is the one sign that tells a
/// release that is not there from a cluster that did not answer.
inline constexpr std::string_view kReleaseNotFound = "release: not found";

/// Whether helm's standard error says the release does not exist.
constexpr bool SaysReleaseNotFound(std::string_view err) { return err.find(kReleaseNotFound) != err.npos; }

/// The start of the description helm gives a revision that a rollback
/// wrote: "Rollback to N".
inline constexpr std::string_view kRollbackDescription = "Rollback to ";

/// The start of the line in which helm says why it failed, the same in
/// Helm 3 and Helm 4: "Error: UPGRADE FAILED: ...".
inline constexpr std::string_view kErrorLinePrefix = "Error: ";

/// The template `helm version --template` is given: the version alone ("v4.1.4").
inline constexpr std::string_view kVersionTemplate = "{{.Version}}";

}  // namespace verdaline::helmcli
