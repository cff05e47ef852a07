#include "internal/run/test.h"

namespace verdaline::run {

std::unique_ptr<Test> NewTest(const env::Config& cfg) {
  std::unique_ptr<Test> t(new Test(newConfig(cfg)));
  t->release_ = cfg.Release;
  t->timeout_ = cfg.Timeout;
  return t;
}

base::Status Test::Prepare() {
  if (release_.empty()) return base::Status::Error("release is required");
  std::vector<std::string> args = {"test", "--logs"};
  if (!timeout_.empty()) args.insert(args.end(), {"--timeout", timeout_});
  args.push_back(release_);
  PrepareCommand(std::move(args));
  return base::Status();
}

}  // namespace verdaline::run
