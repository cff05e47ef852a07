/*
 * Turns the settings into one `helm lint` command line in Prepare and hands it to the base class
 * through PrepareCommand.
 */
#include "internal/run/lint.h"

#include "internal/run/secretvaluesfile.h"
#include "internal/run/valueflags.h"

namespace verdaline::run {

std::unique_ptr<Lint> NewLint(Settings settings) {
  return std::unique_ptr<Lint>(new Lint(std::move(settings)));
}

base::Status Lint::Prepare() {
  const env::Config& s = *settings_;
  // Checked first, so that a run without a chart writes no file of secret values.
  if (s.Chart.empty()) return base::Status::Error("chart is required");
  base::Result<std::string> secretFile = WriteSecretValues(cfg_, s);
  if (!secretFile.ok()) return secretFile.status();
  secretValuesFile_ = std::move(*secretFile);
  std::vector<std::string> args = {"lint"};
  AppendValueFlags(args, s, secretValuesFile_);
  if (s.LintStrictly) args.push_back("--strict");
  // Extra arguments come after the step's own flags and before the chart, which stays last.
  args.insert(args.end(), s.ExtraArgs.begin(), s.ExtraArgs.end());
  args.push_back(s.Chart);
  PrepareCommand(std::move(args));
  return base::Status();
}

}  // namespace verdaline::run
