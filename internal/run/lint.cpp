#include "internal/run/lint.h"

#include "internal/files/secretvaluesfile.h"
#include "internal/helmcli/valueflags.h"

namespace verdaline::run {

std::unique_ptr<Lint> NewLint(Settings settings) {
  return std::unique_ptr<Lint>(new Lint(std::move(settings)));
}

base::Status Lint::Prepare() {
  const env::Config& s = *settings_;
  if (s.Chart.empty()) return base::Status::Error("chart is required");
  base::Result<std::string> secretFile = files::WriteSecretValues(s.SecretValues, cfg_.Tracer());
  if (!secretFile.ok()) return secretFile.status();
  secretValuesFile_ = std::move(*secretFile);
  std::vector<std::string> args = {"lint"};
  helmcli::AppendValueFlags(args, s, secretValuesFile_);
  if (s.LintStrictly) args.push_back("--strict");
  args.insert(args.end(), s.ExtraArgs.begin(), s.ExtraArgs.end());
  args.push_back(s.Chart);
  PrepareCommand(std::move(args));
  return base::Status();
}

}  // namespace verdaline::run
