/*
 * Builds two helm commands in Prepare and runs them in Execute, which parses both manifests into
 * resources, compares them and writes the report. Prepare must succeed first, because it creates
 * the two runners and the secret values file that the dry run names. A release that does not exist
 * counts as an empty manifest, so that a first install shows up as additions. Other failures end
 * the step with a message that tells which stage failed.
 */
#include "internal/run/diff.h"

#include <fmt/format.h>

#include "internal/diff/report.h"
#include "internal/run/secretvaluesfile.h"
#include "internal/run/valueflags.h"

namespace verdaline::run {

namespace {

constexpr int kDefaultContext = 3;

// What helm says, on both majors, when the release does not exist.
constexpr std::string_view kNotFound = "release: not found";

// Runs `runner` with its standard output captured, at most
// kMaxCapturedOutput of it (more fails the capture), and its standard error
// into `err`.
Captured capture(cmd& runner, base::OutputStream* err) {
  // newHelmCommand has bound standard output to the step's own stream; it is unbound here so that
  // Output can collect it and no raw manifest reaches the log.
  runner.Stdout(nullptr);
  runner.Stderr(err);
  return runner.Output();
}

}  // namespace

std::unique_ptr<Diff> NewDiff(Settings settings) { return std::unique_ptr<Diff>(new Diff(std::move(settings))); }

// Every upgrade option that shapes the manifest, in the upgrade's order; the
// options that only steer how an upgrade is carried out are left out.
std::vector<std::string> Diff::dryRunArguments() const {
  const env::Config& s = *settings_;
  std::vector<std::string> args = {"upgrade", "--install", "--dry-run=server", "--output", "json"};
  if (!s.ChartVersion.empty()) args.insert(args.end(), {"--version", s.ChartVersion});
  if (s.ReuseValues) args.push_back("--reuse-values");
  AppendValueFlags(args, s, secretValuesFile_);
  for (std::string& flag : certs_.flags()) args.push_back(std::move(flag));
  // The extra arguments follow the step's own flags but precede the release and the chart, which
  // close the command line.
  args.insert(args.end(), s.ExtraArgs.begin(), s.ExtraArgs.end());
  args.push_back(s.Release);
  args.push_back(s.Chart);
  return args;
}

base::Status Diff::Prepare() {
  if (settings_->Chart.empty()) return base::Status::Error("chart is required");
  if (settings_->Release.empty()) return base::Status::Error("release is required");
  if (base::Status s = certs_.write(); !s.ok()) return s;
  base::Result<std::string> secretFile = WriteSecretValues(cfg_, *settings_);
  if (!secretFile.ok()) return secretFile.status();
  // This must be set before dryRunArguments runs below, since the path goes into the value flags.
  secretValuesFile_ = std::move(*secretFile);
  std::vector<std::string> get = cfg_.globalFlags();
  get.insert(get.end(), {"get", "manifest", settings_->Release});
  get_ = newHelmCommand(cfg_, std::move(get));
  std::vector<std::string> upgrade = cfg_.globalFlags();
  for (std::string& arg : dryRunArguments()) upgrade.push_back(std::move(arg));
  dryRun_ = newHelmCommand(cfg_, std::move(upgrade));
  return base::Status();
}

base::Result<std::string> Diff::deployedManifest() {
  // Helm's complaint is held back until it is clear whether it matters: a missing release is
  // expected and stays silent, while the text of another failure is passed on below.
  base::StringOutput err;
  Captured got = capture(*get_, &err);
  if (got.status.ok()) return std::move(got.bytes);
  const ExitState* state = get_->ProcessState();
  // The text alone is not enough: helm must also have ended by itself, so a run killed by a signal
  // is still an error.
  bool missing = state != nullptr && state->Exited() && err.str().find(kNotFound) != std::string::npos;
  if (missing) return std::string();
  if (cfg_.err != nullptr) (void)cfg_.err->Write(err.str());
  return got.status;
}

base::Result<std::string> Diff::upgradeManifest() {
  // No failure is expected here, so helm's standard error goes straight to the step's stream.
  Captured got = capture(*dryRun_, cfg_.err);
  if (!got.status.ok()) return got.status;
  return diff::ReleaseManifest(got.bytes);
}

base::Status Diff::Execute() {
  base::Result<std::string> deployed = deployedManifest();
  if (!deployed.ok()) return base::Status::Wrap("while reading the deployed manifest: ", deployed.status());
  base::Result<std::string> upgraded = upgradeManifest();
  if (!upgraded.ok()) return base::Status::Wrap("while rendering the upgrade: ", upgraded.status());
  base::Result<std::vector<diff::Resource>> before = diff::ParseManifest(*deployed);
  if (!before.ok()) return base::Status::Wrap("the deployed manifest: ", before.status());
  base::Result<std::vector<diff::Resource>> after = diff::ParseManifest(*upgraded);
  if (!after.ok()) return base::Status::Wrap("the upgrade's manifest: ", after.status());

  const env::Config& s = *settings_;
  diff::Style style;
  style.context = s.DiffContext.empty() ? kDefaultContext : std::stoi(s.DiffContext);
  // Colour is on unless the setting is exactly "false"; an empty setting leaves it on.
  style.color = s.DiffColor != "false";
  base::Result<diff::Report> report = diff::Compare(std::move(before).value(), std::move(after).value(), style);
  if (!report.ok()) return report.status();
  if (cfg_.out != nullptr) {
    if (base::Status w = cfg_.out->Write(report->text); !w.ok()) return w;
  }
  // Changes are not an error: the status stays OK and only ExitStatus tells of them. A report that
  // could not be written has already returned, leaving 0.
  if (s.DiffExitCode && report->summary.HasChanges()) exitStatus_ = 2;
  return base::Status();
}

}  // namespace verdaline::run
