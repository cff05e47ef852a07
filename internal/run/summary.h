// What the CI page shows of a run: a Markdown summary written to the file
// summary_file names, and the card Drone shows beside the step's log,
// written where DRONE_CARD_PATH says. Both hold the mode, the release, its
// namespace, the chart and its version, the revision helm lists last and
// its status, the outcome, and in diff mode how many resources an upgrade
// would add, change and remove. Nothing secret: every text is redacted with
// the run's secrets first.
//
// Drone's card (docs.drone.io, "Plugin Cards") is the JSON {"schema": URL of
// an Adaptive Card template, "data": {...}}. Where DRONE_CARD_PATH is
// /dev/stdout or /dev/stderr, the card goes into the log as ESC ]1338; and
// its Base64, then ESC ]0m and a newline, which the runner takes out of the
// log; any other path is a file that gets the JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/redact.h"
#include "internal/base/status.h"
#include "internal/base/stream.h"
#include "internal/diff/report.h"
#include "internal/env/config.h"
#include "internal/helmcli/releasestate.h"
#include "internal/run/config.h"

namespace verdaline::run {

/// What a run did, as the summary and the card tell it.
struct RunSummary {
  std::string mode;                       ///< "upgrade", "diff", ...
  std::string release;                    ///< as the settings give it
  std::string namespace_;                 ///< as the settings give it; empty: the kubeconfig's
  std::string chart;                      ///< the chart setting, as given
  std::string chartVersion;               ///< the chart_version setting
  bool dryRun = false;                    ///< dry_run, in the modes that take it
  bool succeeded = false;                 ///< whether the run succeeded
  std::string failure;                    ///< the run's last message when it failed
  std::optional<diff::Summary> changes;   ///< in diff mode, once the comparison was made
  std::optional<helmcli::Revision> revision;  ///< the newest revision helm lists after the run

  /// "succeeded", "succeeded (dry run)" or "failed".
  std::string Outcome() const;
};

/// The summary as Markdown: a heading, a table of the rows that have a
/// value, and the failure in a fenced block; every text redacted with `secrets`.
std::string SummaryMarkdown(const RunSummary& summary, const base::Secrets& secrets);

/// The card's JSON: {"schema": `schema`, "data": {...}}, redacted with `secrets`.
std::string CardJSON(const RunSummary& summary, std::string_view schema, const base::Secrets& secrets);

/// The card as a line of the log that Drone's runner takes out: ESC ]1338;
/// the Base64 of `json`, ESC ]0m and a newline.
std::string CardLogLine(std::string_view json);

/// What the run keeps of its settings to write the summary and the card at
/// its end, once the plan has taken the settings record.
class RunReport {
 public:
  /// Copies what the report needs of `cfg`; `mode` is the mode the run chose.
  RunReport(const env::Config& cfg, std::string_view mode);

  /// Fails when summary_file names no place in the working directory to
  /// write a file, before anything has run.
  base::Status Check();
  /// Whether there is anything to write: a summary file or a card.
  bool Wanted() const { return !summaryFile_.empty() || !cardPath_.empty(); }
  /// The summary, for the steps to add to.
  RunSummary& Summary() { return summary_; }
  /// After the run, whose outcome is `outcome`: reads the release's newest
  /// revision when the run went as far as a release's modes go (`prepared`),
  /// then writes the summary file and the card. `out` and `err` are the
  /// plugin's own standard output and error, where a card may go.
  base::Status Finish(const base::Status& outcome, bool prepared, base::OutputStream& out, base::OutputStream& err);

 private:
  base::Status writeSummary() const;
  base::Status writeCard(base::OutputStream& out, base::OutputStream& err) const;

  RunSummary summary_;
  config cfg_;  ///< the global flags and streams of the helm history question
  base::Secrets secrets_;
  std::string summaryFile_;  ///< as the setting gives it
  std::string summaryPath_;  ///< where Check found it goes
  std::string cardPath_;
  std::string cardTemplate_;
};

}  // namespace verdaline::run
