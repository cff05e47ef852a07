// helm's major version with each real client: read from the binary's build
// information when the factory would run a Go binary, else asked of helm,
// as for a wrapper script.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/stream.h"
#include "internal/env/config.h"
#include "internal/helmcli/buildinfo.h"
#include "internal/run/ask.h"
#include "internal/run/cmd.h"
#include "test/real_helm.h"

namespace verdaline::realhelm {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class HelmMajorTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    base::Result<HelmClient> found = FindHelm(GetParam());
    if (!found.ok()) GTEST_SKIP() << found.status().message();
    helm_ = *found;
    saved_ = run::command;
  }
  void TearDown() override { run::command = saved_; }

  /// HelmMajorVersion with debug traces, the factory making runners by `make`.
  int Major(run::CommandFactory make) {
    run::command = std::move(make);
    env::Config cfg;
    cfg.Debug = true;
    cfg.Stderr = &trace_;
    base::Result<int> got = run::HelmMajorVersion(run::newConfig(cfg), "a test asks");
    EXPECT_TRUE(got.ok()) << got.status().message();
    return got.ok() ? *got : 0;
  }

  HelmClient helm_;
  run::CommandFactory saved_;
  base::StringOutput trace_;
};

TEST_P(HelmMajorTest, TheBuildInformationOfTheRealClientNamesItsMajor) {
  EXPECT_EQ(helmcli::BuildInfoMajor(helm_.path), GetParam());
  int major = Major([&](const std::string&, std::vector<std::string> args) {
    return run::NewExecCmd(helm_.path, std::move(args));
  });
  EXPECT_EQ(major, GetParam());
  EXPECT_THAT(trace_.str(), HasSubstr(helm_.path + " is Helm " + std::to_string(GetParam()) + " by its build information"));
  EXPECT_THAT(trace_.str(), Not(HasSubstr("Asking helm its version")));
}

TEST_P(HelmMajorTest, AWrapperScriptIsAskedItsVersion) {
  int major = Major([&](const std::string&, std::vector<std::string> args) {
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\"", helm_.path};
    all.insert(all.end(), args.begin(), args.end());
    return run::NewExecCmd("/bin/sh", std::move(all));
  });
  EXPECT_EQ(major, GetParam());
  EXPECT_THAT(trace_.str(), HasSubstr("Asking helm its version, since a test asks"));
  EXPECT_THAT(trace_.str(), HasSubstr("helm version: \"v" + helm_.version + "\", Helm " + std::to_string(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(RealHelm, HelmMajorTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
