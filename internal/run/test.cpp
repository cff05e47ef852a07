#include "internal/run/test.h"

#include "internal/run/explain.h"

namespace verdaline::run {

std::unique_ptr<Test> NewTest(Settings settings) {
  return std::unique_ptr<Test>(new Test(std::move(settings)));
}

base::Status Test::Prepare() {
  const env::Config& s = *settings_;
  if (s.Release.empty()) return base::Status::Error("release is required");
  std::vector<std::string> args = {"test", "--logs"};
  if (!s.Timeout.empty()) args.insert(args.end(), {"--timeout", s.Timeout});
  args.push_back(s.Release);
  PrepareCommand(std::move(args));
  return base::Status();
}

base::Status Test::Execute() {
  base::Status s = HelmStep::Execute();
  if (!s.ok() && HelmReportedFailure()) ExplainFailure(cfg_, *settings_, FailedStep::test);
  return s;
}

}  // namespace verdaline::run
