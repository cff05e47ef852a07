// Uninstall mode, through the built plugin.
#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using ::testing::ElementsAre;

// Checks the helm calls of an uninstall, with an optional dependency update ahead of it.
// Uninstall() adds the mode and the release to a test's own settings. The test of delete builds
// its list directly, because there the mode or the build event is what varies.
class UninstallTest : public PluginTest {
 protected:
  Options Uninstall(std::vector<std::string> extra = {}) {
    extra.push_back(Env("MODE", "uninstall"));
    extra.push_back(Env("RELEASE", "rel"));
    return With(Cluster(std::move(extra)));
  }
};

TEST_F(UninstallTest, DependencyUpdateComesFirstAndNeedsAChart) {
  Outcome updated = Run(Uninstall({Env("UPDATE_DEPENDENCIES", "true"), Env("CHART", "./c")}));
  EXPECT_THAT(Args(updated), ElementsAre(ElementsAre("dependency", "update", "./c"), ElementsAre("uninstall", "rel")));
  // The uninstall command takes only the release, but the dependency update needs a chart. It
  // fails while being prepared, so the uninstall does not run either.
  Outcome noChart = Run(Uninstall({Env("UPDATE_DEPENDENCIES", "true")}));
  EXPECT_EQ(noChart.err, "while preparing *run.DepUpdate step: chart is required\n");
  EXPECT_EQ(noChart.exitStatus, 1);
  EXPECT_TRUE(noChart.calls.empty());
}

TEST_F(UninstallTest, DeleteModeAndDeleteEventUninstall) {
  for (auto mode : {Env("MODE", "delete"), Env("DRONE_BUILD_EVENT", "delete")}) {
    Outcome r = Run(With(Cluster({mode, Env("RELEASE", "rel")})));
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(Args(r), ElementsAre(ElementsAre("uninstall", "rel")));
  }
}

}  // namespace
}  // namespace verdaline::sandbox
