// One conversation with helm: a helm command run for what it answers, with
// both of its streams captured, each within one bound, and its standard
// error kept apart; and the questions the steps ask with it (the release's
// status and history, its newest revision, helm's major version). How
// helm's answers read is helmcli's: its JSON (internal/helmcli/releasestate.h),
// its version (helmversion.h) and the few texts of helm's the plugin reads
// (texts.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"
#include "internal/helmcli/releasestate.h"
#include "internal/run/cmd.h"
#include "internal/run/config.h"

namespace verdaline::run {

/// What a helm command answered.
struct Answer {
  std::string out;       ///< its standard output, at most kMaxCapturedOutput bytes
  std::string err;       ///< its standard error, at most kMaxCapturedOutput bytes
  base::Status status;   ///< how it ended: success, or how it failed ("exit status 1")
  bool started = true;   ///< false when it could not be started at all

  /// Whether it failed to start or exited with a failure status.
  bool Failed() const { return !status.ok(); }
  /// The standard error without its final newlines.
  std::string Complaint() const;
};

/// Runs `runner` for its answer. A child ended by a signal, a run cancelled
/// while it ran, and more than kMaxCapturedOutput bytes on either stream are
/// failures, never answers, with "WHAT: " in front where `what` is given.
base::Result<Answer> Ask(cmd& runner, std::string_view what);

/// Ask for helm with the global flags of `c` and then `args`, traced as
/// every helm command is.
base::Result<Answer> AskHelm(const config& c, std::vector<std::string> args, std::string_view what);

/// `helm status RELEASE --output json`. A helm that exits with a failure, as
/// for a release that does not exist, gives a state that does not exist,
/// with `notFound` when helm said so and how it exited; a helm that cannot
/// start or is ended by a signal, and an answer that is no release state,
/// are failures. With `answer`, that gets helm's JSON of a state that
/// exists, which holds the release's values: it is never to be shown.
base::Result<helmcli::ReleaseState> ReadReleaseState(const config& c, const std::string& release,
                                                     std::string* answer = nullptr);

/// A state one step read, handed on to a later step so that a run reads
/// the release's status once: a step before the upgrade fills it, and the
/// step after it reads it if it is there. The builder makes one for the two
/// steps, and nothing runs between them that could change the release.
using ReleaseReading = std::shared_ptr<std::optional<helmcli::ReleaseState>>;

/// `helm history RELEASE --output json`: the revision a pending revision
/// `pending` goes back to.
base::Result<std::optional<long long>> ReadLastGoodRevision(const config& c, const std::string& release,
                                                            long long pending);

/// `helm history RELEASE --output json --max 1`: the release's newest
/// revision, or nullopt when helm lists none or fails, as for a release
/// that does not exist; a helm that cannot start or is ended by a signal,
/// and an answer that is no list of revisions, are failures.
base::Result<std::optional<helmcli::Revision>> ReadLatestRevision(const config& c, const std::string& release);

/// helm's major version: what the Go build information of the program that
/// the factory `command` would run names (helmcli::BuildInfoMajor), else
/// the major version in what `helm version --template {{.Version}}` prints
/// ("v4.1.4" gives 4), asked through that runner; 3 when helm gives no such
/// answer. With debug on it traces why it asks (`why`, a
/// phrase that names the settings) and what it found. A helm ended by a
/// signal, a run cancelled while helm runs, and an answer longer than
/// kMaxCapturedOutput are failures.
base::Result<int> HelmMajorVersion(const config& c, std::string_view why);

}  // namespace verdaline::run
