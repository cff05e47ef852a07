// The fixture the step tests share: the factory `command` replaced by one
// that records each argument list and runs a harmless stand-in instead of helm.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/base/stream.h"
#include "internal/env/config.h"
#include "internal/run/cmd.h"
#include "internal/run/step.h"

namespace verdaline::run {

using Args = std::vector<std::string>;

/// Records the argument list of every runner made, which runs /bin/true.
class HelmStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = command;
    command = [this](const std::string& path, Args args) {
      EXPECT_EQ(path, "/usr/bin/helm");
      calls_.push_back(args);
      return NewExecCmd("/bin/true", std::move(args));
    };
    cfg_.Stdout = &out_;
    cfg_.Stderr = &err_;
  }
  void TearDown() override { command = saved_; }

  /// Prepares `step` and returns the arguments it gave the factory.
  Args Prepared(Step& step) {
    base::Status s = step.Prepare();
    EXPECT_TRUE(s.ok()) << s.message();
    return calls_.empty() ? Args{} : calls_.back();
  }
  /// Prepares `step`, which must fail before it makes a runner; returns the message.
  std::string Failure(Step& step) {
    base::Status s = step.Prepare();
    EXPECT_TRUE(calls_.empty());
    return s.message();
  }

  CommandFactory saved_;
  std::vector<Args> calls_;
  env::Config cfg_;
  base::StringOutput out_, err_;
};

// Runs each prepared helm command as `cat`, so that what helm would read on
// its standard input lands in the output stream.
class StdinTest : public HelmStepTest {
 protected:
  void SetUp() override {
    HelmStepTest::SetUp();
    command = [this](const std::string&, Args args) {
      calls_.push_back(args);
      return NewExecCmd("/bin/cat", {});
    };
  }
  /// Prepares and executes `step`; returns what helm got on its standard input.
  std::string Input(Step& step) {
    size_t before = out_.str().size();
    base::Status s = step.Prepare();
    EXPECT_TRUE(s.ok()) << s.message();
    if (!s.ok()) return "(not prepared)";
    s = step.Execute();
    EXPECT_TRUE(s.ok()) << s.message();
    return out_.str().substr(before);
  }
};

}  // namespace verdaline::run
