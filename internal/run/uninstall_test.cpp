// The uninstall step's command line.
#include "internal/run/uninstall.h"

#include <string>
#include <vector>

#include "internal/run/lint.h"
#include "internal/run/step_test_fixture.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using UninstallStepTest = HelmStepTest;

TEST_F(UninstallStepTest, FlagsThenRelease) {
  EXPECT_EQ(Failure(*NewUninstall(cfg_)), "release is required");
  cfg_.Release = "rel";
  // Neither chart nor values belong in an uninstall command, so the exact match below would fail
  // if one slipped in.
  cfg_.Chart = "ignored";
  cfg_.Values = "ignored=1";
  EXPECT_THAT(Prepared(*NewUninstall(cfg_)), ElementsAre("uninstall", "rel"));
  cfg_.Debug = true;
  cfg_.Namespace = "ns";
  // The global flags are expected before the subcommand and the step's own flags after it.
  cfg_.DryRun = cfg_.KeepHistory = true;
  EXPECT_THAT(Prepared(*NewUninstall(cfg_)),
              ElementsAre("--debug", "--namespace", "ns", "uninstall", "--dry-run", "--keep-history", "rel"));
}

TEST_F(UninstallStepTest, UninstallAndLintPutExtraArgsLastBeforeTheirPositional) {
  cfg_.Release = "rel";
  cfg_.Chart = "./c";
  cfg_.IgnoreNotFound = true;
  EXPECT_THAT(Prepared(*NewUninstall(cfg_)), ElementsAre("uninstall", "--ignore-not-found", "rel"));
  cfg_.DryRun = cfg_.KeepHistory = true;
  // Extra arguments keep their own order, behind all three flags of the step and before the
  // release.
  cfg_.ExtraArgs = {"--wait", "--cascade=foreground"};
  EXPECT_THAT(Prepared(*NewUninstall(cfg_)), ElementsAre("uninstall", "--dry-run", "--keep-history",
                                                         "--ignore-not-found", "--wait", "--cascade=foreground",
                                                         "rel"));
  // Lint runs on the same record, where the release, DryRun, KeepHistory and IgnoreNotFound are
  // still set; its expected line shows that it takes none of them.
  cfg_.LintStrictly = true;
  cfg_.ValuesFiles = {"v.yaml"};
  cfg_.ExtraArgs = {"--with-subcharts"};
  EXPECT_THAT(Prepared(*NewLint(cfg_)),
              ElementsAre("lint", "--values", "v.yaml", "--strict", "--with-subcharts", "./c"));
}

}  // namespace
}  // namespace verdaline::run
