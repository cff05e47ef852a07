#include "internal/run/diff.h"

#include <fmt/format.h>

#include "internal/diff/release.h"
#include "internal/diff/report.h"
#include "internal/files/secretvaluesfile.h"
#include "internal/helmcli/texts.h"
#include "internal/run/ask.h"
#include "internal/run/dryrun.h"
#include "internal/run/summary.h"
#include "internal/run/upgrade.h"

namespace verdaline::run {

namespace {

constexpr int kDefaultContext = 3;

}  // namespace

std::unique_ptr<Diff> NewDiff(Settings settings) { return std::unique_ptr<Diff>(new Diff(std::move(settings))); }

base::Status Diff::Prepare() {
  if (settings_->Chart.empty()) return base::Status::Error("chart is required");
  if (settings_->Release.empty()) return base::Status::Error("release is required");
  base::Result<std::vector<std::string>> dryRun = PrepareDryRun(*settings_, cfg_, certs_);
  if (!dryRun.ok()) return dryRun.status();
  std::vector<std::string> get = cfg_.globalFlags();
  get.insert(get.end(), {"get", "manifest", settings_->Release});
  get_ = newHelmCommand(cfg_, std::move(get));
  std::vector<std::string> upgrade = cfg_.globalFlags();
  for (std::string& arg : *dryRun) upgrade.push_back(std::move(arg));
  dryRun_ = newHelmCommand(cfg_, std::move(upgrade));
  return base::Status();
}

// A release that does not exist has an empty manifest; any other failure
// shows helm's complaint.
base::Result<std::string> Diff::deployedManifest() {
  base::Result<Answer> got = Ask(*get_, "");
  if (!got.ok()) return got.status();
  if (!got->Failed()) return std::move(got->out);
  if (got->started && helmcli::SaysReleaseNotFound(got->err)) return std::string();
  if (cfg_.err != nullptr) (void)cfg_.err->Write(settings_->Secrets.Redact(got->err));
  return got->status;
}

// helm's complaints and warnings about the dry run are the user's to see.
base::Result<std::string> Diff::upgradeManifest() {
  base::Result<Answer> got = Ask(*dryRun_, "");
  if (!got.ok()) return got.status();
  if (cfg_.err != nullptr && !got->err.empty()) (void)cfg_.err->Write(settings_->Secrets.Redact(got->err));
  if (got->Failed()) return got->status;
  return diff::ReleaseManifest(got->out);
}

base::Status Diff::Execute() {
  base::Result<std::string> deployed = deployedManifest();
  if (!deployed.ok()) return base::Status::Wrap("while reading the deployed manifest: ", deployed.status());
  base::Result<std::string> upgraded = upgradeManifest();
  if (!upgraded.ok()) return base::Status::Wrap("while rendering the upgrade: ", upgraded.status());
  base::Result<std::vector<diff::Resource>> before = diff::ReadManifest(*deployed);
  if (!before.ok()) return base::Status::Wrap("the deployed manifest: ", before.status());
  // The resources hold their own texts; a manifest of many megabytes need not stay.
  std::string().swap(*deployed);
  base::Result<std::vector<diff::Resource>> after = diff::ReadManifest(*upgraded);
  if (!after.ok()) return base::Status::Wrap("the upgrade's manifest: ", after.status());
  std::string().swap(*upgraded);

  const env::Config& s = *settings_;
  diff::Style style;
  style.context = s.DiffContext.empty() ? kDefaultContext : std::stoi(s.DiffContext);
  style.color = s.DiffColor != "false";
  // The report shows values, and a reference may have put a secret into one.
  style.secrets = &s.Secrets;
  // The report is written as it is made: a large one is never held whole.
  base::StringOutput discarded;
  base::Result<diff::Report> report = diff::Compare(std::move(before).value(), std::move(after).value(), style,
                                                    cfg_.out != nullptr ? *cfg_.out : discarded);
  if (!report.ok()) return report.status();
  counts_ = report->summary;
  if (s.DiffExitCode && report->summary.HasChanges()) exitStatus_ = 2;
  return base::Status();
}

void Diff::Summarize(RunSummary& summary) const { summary.changes = counts_; }

}  // namespace verdaline::run
