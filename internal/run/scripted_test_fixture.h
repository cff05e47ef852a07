// A fixture for the steps that read what helm prints: each runner the
// factory `command` makes gives the next of a list of scripted answers
// (standard output, standard error and exit status, or death by SIGKILL), the last one
// again once the list is used up, and records its argument list.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "internal/run/step_test_fixture.h"

namespace verdaline::run {

/// One answer of the scripted helm.
struct Reply {
  std::string out;
  int exitStatus = 0;
  bool killed = false;  ///< dies of SIGKILL instead
  std::string err = {};  ///< what it writes to its standard error
};

/// `helm status --output json` for revision `version` in `status`, last
/// deployed `age` ago (negative: in the future).
inline Reply StatusReply(const std::string& status, int version, std::chrono::seconds age = std::chrono::hours(1)) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
  std::tm tm{};
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", gmtime_r(&t, &tm));
  return {fmt::format(R"({{"name":"rel","info":{{"last_deployed":"{}.5Z","status":"{}"}},"config":{{}},"version":{}}})",
                      when, status, version)};
}

class ScriptedHelmTest : public HelmStepTest {
 protected:
  void SetUp() override {
    HelmStepTest::SetUp();
    command = [this](const std::string&, Args args) {
      calls_.push_back(args);
      const Reply& r = replies_.at(std::min(calls_.size(), replies_.size()) - 1);
      if (r.killed) return NewExecCmd("/bin/sh", {"-c", "kill -KILL $$"});
      return NewExecCmd("/bin/sh", {"-c", "printf %s \"$1\"; printf %s \"$3\" >&2; exit \"$2\"", "sh", r.out,
                                    std::to_string(r.exitStatus), r.err});
    };
    cfg_.Release = "rel";
  }

  /// Prepares and executes `step`; its outcome.
  base::Status Executed(Step& step) {
    if (base::Status s = step.Prepare(); !s.ok()) return s;
    return step.Execute();
  }

  std::vector<Reply> replies_;
};

}  // namespace verdaline::run
