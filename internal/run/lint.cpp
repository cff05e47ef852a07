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
  using C = env::Config;
  helmcli::OptionList args({"lint"}, helmcli::OptionList::Takes::every);
  helmcli::AppendValueFlags(args, s, secretValuesFile_);
  if (s.LintStrictly) args.Add(&C::LintStrictly, {"--strict"});
  args.Add(&C::ExtraArgs, s.ExtraArgs);
  args.Add(&C::Chart, {s.Chart});
  PrepareCommand(std::move(args).Take());
  return base::Status();
}

}  // namespace verdaline::run
