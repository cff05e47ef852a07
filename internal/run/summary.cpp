#include "internal/run/summary.h"

#include <fcntl.h>

#include <algorithm>

#include <fmt/format.h>

#include "internal/base/base64.h"
#include "internal/base/file.h"
#include "internal/base/quote.h"
#include "internal/base/secretforms.h"
#include "internal/files/workspace.h"
#include "internal/run/ask.h"

namespace verdaline::run {

namespace {

// The longest run of `c` in `text`.
size_t longestRun(std::string_view text, char c) {
  size_t longest = 0, run = 0;
  for (char t : text) {
    run = t == c ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// A table cell's code span: longer backtick fences than any run inside, and
// the table's "|" escaped, as GitHub's Markdown reads it.
std::string code(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '|') escaped += '\\';
    escaped += c;
  }
  const std::string fence(longestRun(escaped, '`') + 1, '`');
  const std::string_view pad = escaped.starts_with('`') || escaped.ends_with('`') ? " " : "";
  return fmt::format("{}{}{}{}{}", fence, pad, escaped, pad, fence);
}

std::string revisionText(const helmcli::Revision& r) { return fmt::format("{} ({})", r.number, r.status); }

std::string chartText(const RunSummary& s) {
  return s.chartVersion.empty() ? s.chart : s.chart + " " + s.chartVersion;
}

std::string revisionChart(const helmcli::Revision& r) {
  return r.appVersion.empty() ? r.chart : fmt::format("{}, app version {}", r.chart, r.appVersion);
}

// The rows that have a value, each name and its cell, redacted and escaped.
std::vector<std::pair<std::string, std::string>> rows(const RunSummary& s, const base::Secrets& secrets) {
  auto shown = [&](std::string_view text) { return base::EscapeUnprintable(secrets.Redact(text)); };
  std::vector<std::pair<std::string, std::string>> out;
  if (!s.release.empty()) out.emplace_back("Release", code(shown(s.release)));
  if (!s.namespace_.empty()) out.emplace_back("Namespace", code(shown(s.namespace_)));
  if (!s.chart.empty()) out.emplace_back("Chart", code(shown(chartText(s))));
  if (s.revision) {
    out.emplace_back("Revision", shown(revisionText(*s.revision)));
    if (!s.revision->chart.empty()) out.emplace_back("Its chart", code(shown(revisionChart(*s.revision))));
  }
  if (s.changes) out.emplace_back("Changes", s.changes->String());
  return out;
}

// Each line with its unprintable characters escaped, the lines kept.
std::string escapedLines(std::string_view text) {
  std::string out;
  for (;;) {
    size_t nl = text.find('\n');
    out += base::EscapeUnprintable(text.substr(0, nl));
    if (nl == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(nl + 1);
  }
}

std::string jsonText(std::string_view text, const base::Secrets& secrets) {
  return fmt::format("\"{}\"", base::JSONEscape(secrets.Redact(text), false));
}

}  // namespace

std::string RunSummary::Outcome() const {
  if (!succeeded) return "failed";
  return dryRun ? "succeeded (dry run)" : "succeeded";
}

std::string SummaryMarkdown(const RunSummary& s, const base::Secrets& secrets) {
  std::string md = fmt::format("### verdaline {}: {}\n\n", base::EscapeUnprintable(s.mode), s.Outcome());
  std::vector<std::pair<std::string, std::string>> table = rows(s, secrets);
  if (!table.empty()) {
    md += "| | |\n|---|---|\n";
    for (const auto& [name, cell] : table) md += fmt::format("| {} | {} |\n", name, cell);
  }
  if (!s.succeeded && !s.failure.empty()) {
    std::string failure = escapedLines(secrets.Redact(s.failure));
    std::string fence(std::max<size_t>(3, longestRun(failure, '~') + 1), '~');
    md += fmt::format("\nThe run failed:\n\n{}\n{}\n{}\n", fence, failure, fence);
  }
  return md;
}

std::string CardJSON(const RunSummary& s, std::string_view schema, const base::Secrets& secrets) {
  std::string data = fmt::format(
      "\"mode\": {}, \"outcome\": {}, \"release\": {}, \"namespace\": {}, \"chart\": {}, \"chartVersion\": {}",
      jsonText(s.mode, secrets), jsonText(s.Outcome(), secrets), jsonText(s.release, secrets),
      jsonText(s.namespace_, secrets), jsonText(s.chart, secrets), jsonText(s.chartVersion, secrets));
  if (s.revision) {
    data += fmt::format(", \"revision\": {}, \"status\": {}, \"revisionChart\": {}, \"appVersion\": {}",
                        s.revision->number, jsonText(s.revision->status, secrets),
                        jsonText(s.revision->chart, secrets), jsonText(s.revision->appVersion, secrets));
  }
  if (s.changes) {
    data += fmt::format(", \"changes\": {{\"add\": {}, \"change\": {}, \"remove\": {}}}", s.changes->add,
                        s.changes->change, s.changes->remove);
  }
  if (!s.succeeded) data += fmt::format(", \"failure\": {}", jsonText(s.failure, secrets));
  return fmt::format("{{\"schema\": {}, \"data\": {{{}}}}}\n", jsonText(schema, secrets), data);
}

std::string CardLogLine(std::string_view json) {
  return "\x1b]1338;" + base::EncodeBase64(json) + "\x1b]0m\n";
}

RunReport::RunReport(const env::Config& cfg, std::string_view mode)
    : cfg_(newConfig(cfg)),
      secrets_(cfg.Secrets),
      summaryFile_(cfg.SummaryFile),
      cardPath_(cfg.DroneCardPath),
      cardTemplate_(cfg.CardTemplate) {
  summary_.mode = mode;
  summary_.release = cfg.Release;
  summary_.namespace_ = cfg.Namespace;
  summary_.chart = cfg.Chart;
  summary_.chartVersion = cfg.ChartVersion;
  summary_.dryRun = cfg.DryRun && (mode == "upgrade" || mode == "uninstall");
}

base::Status RunReport::Check() {
  if (summaryFile_.empty()) return base::Status();
  base::Result<std::string> path = files::WorkspaceOutput("summary_file", summaryFile_);
  if (!path.ok()) return path.status();
  summaryPath_ = std::move(*path);
  return base::Status();
}

// Only the modes of a release have a revision to show, and only a run whose
// steps all prepared has its kubeconfig in place for helm to ask.
base::Status RunReport::Finish(const base::Status& outcome, bool prepared, base::OutputStream& out,
                               base::OutputStream& err) {
  if (!Wanted()) return base::Status();
  summary_.succeeded = outcome.ok();
  summary_.failure = outcome.ok() ? "" : outcome.message();
  const bool ofARelease = summary_.mode == "upgrade" || summary_.mode == "diff";
  if (prepared && ofARelease && !summary_.release.empty()) {
    cfg_.out = cfg_.err = &err;
    base::Result<std::optional<helmcli::Revision>> revision = ReadLatestRevision(cfg_, summary_.release);
    if (revision.ok()) summary_.revision = *revision;
  }
  base::Status written = writeSummary();
  base::Status card = writeCard(out, err);
  return written.ok() ? card : written;
}

base::Status RunReport::writeSummary() const {
  if (summaryPath_.empty()) return base::Status();
  constexpr std::string_view kFailure = "failed to write the summary file: ";
  base::Result<base::File> file =
      base::File::Open(summaryPath_, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (!file.ok()) return base::Status::Wrap(kFailure, file.status());
  if (base::Status s = file->Write(SummaryMarkdown(summary_, secrets_)); !s.ok()) return base::Status::Wrap(kFailure, s);
  if (base::Status s = file->Close(); !s.ok()) return base::Status::Wrap(kFailure, s);
  return base::Status();
}

base::Status RunReport::writeCard(base::OutputStream& out, base::OutputStream& err) const {
  if (cardPath_.empty()) return base::Status();
  const std::string json = CardJSON(summary_, cardTemplate_, secrets_);
  if (cardPath_ == "/dev/stdout") return out.Write(CardLogLine(json));
  if (cardPath_ == "/dev/stderr") return err.Write(CardLogLine(json));
  constexpr std::string_view kFailure = "failed to write the Drone card: ";
  base::Result<base::File> file =
      base::File::Open(cardPath_, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (!file.ok()) return base::Status::Wrap(kFailure, file.status());
  if (base::Status s = file->Write(json); !s.ok()) return base::Status::Wrap(kFailure, s);
  if (base::Status s = file->Close(); !s.ok()) return base::Status::Wrap(kFailure, s);
  return base::Status();
}

}  // namespace verdaline::run
