// The fixture the step tests share: the factory `command` replaced by one
// that records each argument list and runs a harmless stand-in instead of helm.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/scoped_env.h"
#include "internal/base/scoped_temp_dir.h"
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

/// A recording stand-in for helm that answers the version question with
/// `version_`, as steps that need helm's major version ask it.
class VersionedHelmTest : public HelmStepTest {
 protected:
  void SetUp() override {
    HelmStepTest::SetUp();
    command = [this](const std::string&, Args args) {
      calls_.push_back(args);
      if (args[0] == "version") return NewExecCmd("/bin/sh", {"-c", "printf " + version_});
      return NewExecCmd("/bin/true", std::move(args));
    };
  }
  std::string version_ = "v4.1.4";
};

// A fresh working directory for the lifetime of a guard, as the workspace a
// step finds its files in, with the environment and the old directory put
// back afterwards (writing a post-renderer plugin sets HELM_PLUGINS).
class ScopedWorkDir {
 public:
  ScopedWorkDir() : saved_(::get_current_dir_name()), env_(current()) {
    if (::chdir(dir_.Path().c_str()) != 0) ADD_FAILURE() << "chdir " << dir_.Path();
  }
  ~ScopedWorkDir() {
    if (saved_ != nullptr && ::chdir(saved_) != 0) ADD_FAILURE() << "chdir back";
    ::free(saved_);
  }
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

  /// The directory's absolute path.
  std::string Path() const { return dir_.Path().string(); }
  /// Writes `text` to the file `name` of the directory with mode `mode`.
  void Write(const std::string& name, const std::string& text, mode_t mode = 0644) const {
    std::ofstream(dir_.Path() / name) << text;
    ::chmod((dir_.Path() / name).c_str(), mode);
  }

 private:
  static std::vector<std::string> current() {
    std::vector<std::string> vars;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) vars.emplace_back(*e);
    return vars;
  }

  base::ScopedTempDir dir_{"verdaline-work"};
  char* saved_;
  base::ScopedEnv env_;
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
