#include "internal/run/lint.h"

#include "internal/run/valueflags.h"

namespace verdaline::run {

std::unique_ptr<Lint> NewLint(const env::Config& cfg) {
  std::unique_ptr<Lint> l(new Lint(newConfig(cfg)));
  l->chart_ = cfg.Chart;
  l->values_ = cfg.Values;
  l->stringValues_ = cfg.StringValues;
  l->valuesFiles_ = cfg.ValuesFiles;
  l->strict_ = cfg.LintStrictly;
  l->extraArgs_ = cfg.ExtraArgs;
  return l;
}

base::Status Lint::Prepare() {
  if (chart_.empty()) return base::Status::Error("chart is required");
  std::vector<std::string> args = {"lint"};
  AppendValueFlags(args, values_, stringValues_, valuesFiles_);
  if (strict_) args.push_back("--strict");
  args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
  args.push_back(chart_);
  PrepareCommand(std::move(args));
  return base::Status();
}

}  // namespace verdaline::run
