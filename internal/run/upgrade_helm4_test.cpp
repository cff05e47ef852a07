// The upgrade's options that only Helm 4 has, with each major version's answer.
#include <string>
#include <vector>

#include "internal/helmcli/helm4flags.h"
#include "internal/run/step_test_fixture.h"
#include "internal/run/upgrade.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

/// Runs the upgrade's version question as a helm that answers `version_`.
class Helm4FlagsTest : public VersionedHelmTest {
 protected:
  void SetUp() override {
    VersionedHelmTest::SetUp();
    cfg_.Chart = "c";
    cfg_.Release = "r";
  }
};

TEST_F(Helm4FlagsTest, Helm4GetsEachOptionAndTheStrategyReplacesTheBareWait) {
  struct Case {
    const char* what;
    void (*set)(env::Config&);
    Args want;  ///< between "--install" and the release
  } cases[] = {
      {"wait_strategy legacy", [](env::Config& c) { c.Wait = true; c.WaitStrategy = "legacy"; }, {"--wait=legacy"}},
      {"wait_strategy hookOnly", [](env::Config& c) { c.Wait = true; c.WaitStrategy = "hookOnly"; }, {"--wait=hookOnly"}},
      {"wait_strategy without wait_for_upgrade", [](env::Config& c) { c.WaitStrategy = "watcher"; }, {}},
      // Helm 4's rollback on failure waits with the watcher unless the strategy says otherwise.
      {"wait_strategy with atomic_upgrade", [](env::Config& c) { c.AtomicUpgrade = true; c.WaitStrategy = "legacy"; },
       {"--wait=legacy", "--rollback-on-failure"}},
      {"atomic_upgrade alone", [](env::Config& c) { c.AtomicUpgrade = true; }, {"--rollback-on-failure"}},
      {"server_side", [](env::Config& c) { c.ServerSide = "true"; }, {"--server-side=true"}},
      {"force_conflicts", [](env::Config& c) { c.ForceConflicts = true; }, {"--force-conflicts"}},
      {"every one in place",
       [](env::Config& c) {
         c.Wait = c.ForceConflicts = c.AtomicUpgrade = true;
         c.WaitStrategy = "watcher";
         c.ServerSide = "auto";
         c.Description = "d";
         c.ExtraArgs = {"--labels", "a=b"};
       },
       {"--wait=watcher", "--rollback-on-failure", "--description", "d", "--server-side=auto", "--force-conflicts",
        "--labels", "a=b"}},
  };
  for (const Case& c : cases) {
    env::Config cfg = cfg_;
    c.set(cfg);
    calls_.clear();
    Args want = {"upgrade", "--install"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    want.insert(want.end(), {"r", "c"});
    EXPECT_EQ(Prepared(*NewUpgrade(cfg)), want) << c.what;
    EXPECT_EQ(calls_.size(), 2u) << c.what << ": the version is asked once";
  }
}

TEST_F(Helm4FlagsTest, Helm3FailsEachHelm4SettingBeforeAnythingRuns) {
  struct Case {
    const char* version;
    void (*set)(env::Config&);
    std::string message;
  } cases[] = {
      {"v3.17.3", [](env::Config& c) { c.Wait = true; c.WaitStrategy = "watcher"; },
       "wait_strategy watcher needs Helm 4, but helm is Helm 3"},
      {"v3.17.3", [](env::Config& c) { c.WaitStrategy = "hookOnly"; }, "wait_strategy hookOnly needs Helm 4, but helm is Helm 3"},
      {"v3.17.3", [](env::Config& c) { c.ServerSide = "false"; }, "server_side needs Helm 4, but helm is Helm 3"},
      {"v3.17.3", [](env::Config& c) { c.ForceConflicts = true; }, "force_conflicts needs Helm 4, but helm is Helm 3"},
      {"'no answer'",
       [](env::Config& c) { c.WaitStrategy = "watcher"; c.ServerSide = "auto"; c.ForceConflicts = true; },
       "wait_strategy watcher, server_side and force_conflicts need Helm 4, but helm is Helm 3"},
  };
  for (const Case& c : cases) {
    env::Config cfg = cfg_;
    c.set(cfg);
    version_ = c.version;
    calls_.clear();
    EXPECT_EQ(NewUpgrade(cfg)->Prepare().message(), c.message);
    ASSERT_EQ(calls_.size(), 1u) << c.message << ": only the version was asked";
    EXPECT_EQ(calls_[0][0], "version");
  }
}

TEST_F(Helm4FlagsTest, Helm3TakesTheLegacyStrategyAsItsPlainWait) {
  version_ = "v3.17.3";
  cfg_.Wait = true;
  cfg_.WaitStrategy = "legacy";
  EXPECT_THAT(Prepared(*NewUpgrade(cfg_)), ElementsAre("upgrade", "--install", "--wait", "r", "c"));
  cfg_.Wait = false;
  cfg_.AtomicUpgrade = true;
  EXPECT_THAT(Prepared(*NewUpgrade(cfg_)), ElementsAre("upgrade", "--install", "--atomic", "r", "c"))
      << "Helm 3's atomic waits its one way by itself";
}

TEST_F(Helm4FlagsTest, ValuesHelmDoesNotTakeFailBeforeHelmIsAsked) {
  struct Case {
    void (*set)(env::Config&);
    std::string message;
  } cases[] = {
      {[](env::Config& c) { c.WaitStrategy = "Legacy"; }, "wait_strategy must be watcher, legacy or hookOnly, not 'Legacy'"},
      {[](env::Config& c) { c.ServerSide = "yes"; }, "server_side must be true, false or auto, not 'yes'"},
      {[](env::Config& c) { c.ForceConflicts = c.Force = true; },
       "force_conflicts and force_upgrade cannot be given together: helm refuses --force-conflicts with "
       "--force-replace"},
  };
  for (const Case& c : cases) {
    env::Config cfg = cfg_;
    c.set(cfg);
    EXPECT_EQ(Failure(*NewUpgrade(cfg)), c.message);
  }
}

TEST_F(Helm4FlagsTest, TheTraceSaysWhyTheVersionIsAsked) {
  cfg_.Debug = true;
  cfg_.DryRun = true;
  cfg_.ServerSide = "auto";
  cfg_.ForceConflicts = true;
  (void)Prepared(*NewUpgrade(cfg_));
  EXPECT_THAT(err_.str(), StartsWith("Asking helm its version, since Helm 4 has other flag names for dry_run; "
                                     "server_side and force_conflicts depend on Helm 4: "));
  EXPECT_THAT(err_.str(), HasSubstr("helm version: \"v4.1.4\", Helm 4\n"));
}

}  // namespace
}  // namespace verdaline::run
