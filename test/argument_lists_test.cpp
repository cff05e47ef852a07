// The helm argument lists of each mode, from the fewest settings to every
// option that the mode's final step passes, through the built plugin.
#include <algorithm>

#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using Argv = std::vector<std::string>;

// Mode is where the cases differ before their own settings count: upgrade and uninstall add the
// Cluster settings, lint does without them. The upgrade branch spells its names with the PLUGIN_
// prefix and the other two use bare names, so both spellings are exercised.
class ArgumentListsTest : public PluginTest {
 protected:
  // The settings each mode needs to reach its final step.
  Options Mode(const std::string& mode, std::vector<std::string> extra) {
    if (mode == "upgrade") {
      extra.push_back(Env("PLUGIN_MODE", "upgrade"));
      extra.push_back(Env("PLUGIN_CHART", "./chart"));
      extra.push_back(Env("PLUGIN_RELEASE", "rel"));
      return With(Cluster(std::move(extra)));
    }
    if (mode == "uninstall") {
      extra.push_back(Env("MODE", "uninstall"));
      extra.push_back(Env("RELEASE", "rel"));
      return With(Cluster(std::move(extra)));
    }
    // Reached for every mode string but the two above, so a new mode needs its own branch or it
    // will run as lint.
    extra.push_back(Env("MODE", "lint"));
    extra.push_back(Env("CHART", "./chart"));
    return With(std::move(extra));
  }
};

// Settings that a mode has no use for are given on purpose, such as RELEASE for lint or CHART for
// uninstall, and must leave no trace in argv. VALUES stays one argument, "a=1,b=2", while
// VALUES_FILES "x.yaml,y.yaml" becomes two --values pairs.
TEST_F(ArgumentListsTest, EachModeFromTheFewestSettingsToEveryOption) {
  struct Case {
    std::string mode;
    std::vector<std::string> settings;
    Argv argv;
  } cases[] = {
      {"upgrade", {}, {"upgrade", "--install", "rel", "./chart"}},
      {"lint", {}, {"lint", "./chart"}},
      {"lint",
       {Env("DEBUG", "true"), Env("NAMESPACE", "ns"), Env("VALUES", "a=1,b=2"), Env("STRING_VALUES", "c=3"),
        Env("VALUES_FILES", "x.yaml,y.yaml"), Env("LINT_STRICTLY", "true"), Env("RELEASE", "ignored"),
        Env("WAIT", "true")},
       {"--debug", "--namespace", "ns", "lint", "--set", "a=1,b=2", "--set-string", "c=3", "--values", "x.yaml",
        "--values", "y.yaml", "--strict", "./chart"}},
      {"uninstall", {Env("CHART", "ignored"), Env("VALUES", "a=1"), Env("WAIT", "true")}, {"uninstall", "rel"}},
      {"uninstall",
       {Env("DEBUG", "true"), Env("NAMESPACE", "ns"), Env("DRY_RUN", "true"), Env("KEEP_HISTORY", "true"),
        Env("ADD_REPOS", "a=b"), Env("DEPENDENCIES_ACTION", "build")},
       {"--debug", "--namespace", "ns", "uninstall", "--dry-run", "--keep-history", "rel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + ::testing::PrintToString(c.settings));
    Outcome r = Run(Mode(c.mode, c.settings));
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The expected value is a list holding one argument list, so a second helm call fails the case
    // too. That is how ADD_REPOS and DEPENDENCIES_ACTION are shown to add no step to uninstall.
    EXPECT_EQ(Args(r), std::vector<Argv>{c.argv});
    // Without debug the plugin writes nothing of its own.
    bool debug = std::find(c.settings.begin(), c.settings.end(), Env("DEBUG", "true")) != c.settings.end();
    if (!debug) {
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace verdaline::sandbox
