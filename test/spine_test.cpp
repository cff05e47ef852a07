// The plugin from the outside: settings, help mode, the plan's traces and
// exit statuses, and helm's errors. Cancellation is in faults_test.cpp.
#include <signal.h>

#include <sstream>

#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the plugin with chosen settings and checks the Outcome: exit status, output streams and
// recorded helm calls. Env builds each setting, and a test that also scripts helm's behaviour
// passes its list through With to get an Options it can change before Run. Args(r) is matched as
// one argument list per helm call, so a nested ElementsAre pins the number and order of calls as
// well as their arguments. Where stderr is compared with EXPECT_EQ, one extra warning is enough to
// fail the test.
class SpineTest : public PluginTest {};

TEST_F(SpineTest, NoSettingsShowHelpThenFail) {
  Outcome r = Run(Options{});
  // helm help does run, yet the plugin exits 1: the failure comes from the empty mode, which the
  // error quotes as ''. With the mode set to help the same call ends in status 0.
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("help")));
  EXPECT_EQ(r.err, "while executing *run.Help step: unknown command ''\n");
  EXPECT_EQ(r.exitStatus, 1);
}

TEST_F(SpineTest, HelpModeSucceedsAndPassesHelmOutputThrough) {
  Options o = With({Env("PLUGIN_MODE", "help")});
  // The \xff byte is not valid UTF-8 and \r\n is easily rewritten by text handling, so the exact
  // comparison below shows that helm's bytes arrive unaltered.
  o.helm = {{.when = "help", .out = "Usage:\n  helm [command]\n\xff\r\n", .err = "to stderr\n"}};
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "Usage:\n  helm [command]\n\xff\r\n");
  EXPECT_EQ(r.err, "to stderr\n");
  ASSERT_EQ(r.calls.size(), 1u);
  const HelmCall& call = r.calls[0];
  EXPECT_EQ(call.argv0, "/usr/bin/helm");
  EXPECT_TRUE(call.stdinIsDevNull);
  EXPECT_TRUE(call.stdoutShared);
  EXPECT_TRUE(call.stderrShared);
  EXPECT_EQ(call.cwd, sb_->Work());
  // Blocked and ignored signals are inherited across exec. If the plugin left any set when
  // starting helm, helm might not react to a signal such as SIGTERM.
  EXPECT_THAT(call.blockedSignals, ::testing::IsEmpty());
  EXPECT_THAT(call.ignoredSignals, ::testing::IsEmpty());
}

TEST_F(SpineTest, UnknownModeAndEventShowHelpThenNameTheMode) {
  // Mode names are case-sensitive, so 'Help' is as unknown as 'deploy'. Both still run helm help,
  // then fail with the mode's name.
  for (const char* mode : {"Help", "deploy"}) {
    Outcome r = Run({Env("MODE", mode), Env("DRONE_BUILD_EVENT", "cron")});
    EXPECT_THAT(Args(r), ElementsAre(ElementsAre("help")));
    EXPECT_EQ(r.err, std::string("Warning: mode '") + mode +
                         "' is none of upgrade, delete, uninstall, lint, help, diff; build event 'cron' chose help\n"
                         "while executing *run.Help step: unknown command '" + mode + "'\n");
    EXPECT_EQ(r.exitStatus, 1);
  }
}

TEST_F(SpineTest, DebugShowsDumpThenTracesThenCommand) {
  Outcome r = Run({Env("DEBUG", "true"), Env("PLUGIN_MODE", "help"), Env("NAMESPACE", "my ns"),
                   Env("KUBE_TOKEN", "s3cr3t-token"), Env("PLUGIN_PURGE", "")});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("--debug", "--namespace", "my ns", "help")));
  std::vector<std::string> lines;
  std::stringstream err(r.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  // getline drops each newline and adds no empty last element, so five traces give exactly five
  // lines. The assertion also guards the indexing below.
  ASSERT_EQ(lines.size(), 5u) << r.err;
  EXPECT_THAT(lines[0], StartsWith("Generated config: {Command:help DroneEvent: "));
  EXPECT_THAT(lines[0], HasSubstr(" KubeToken:(redacted) "));
  // PLUGIN_PURGE is set to an empty string and still draws the warning: being present is enough.
  EXPECT_EQ(lines[1], "Warning: ignoring deprecated 'purge' setting");
  EXPECT_EQ(lines[2], "calling *run.Help.Prepare (step 0)");
  // The trace joins arguments with blanks and does not quote them, so 'my ns' looks like two words
  // here, although helm received it as one argument.
  EXPECT_EQ(lines[3], "Generated command: '/usr/bin/helm --debug --namespace my ns help'");
  EXPECT_EQ(lines[4], "calling *run.Help.Execute (step 0)");
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("s3cr3t-token")));
}

// A run whose settings cannot be read deployed nothing: it fails.
TEST_F(SpineTest, BadFlagFailsWithItsKeyBeforeAnythingRuns) {
  // The valid DEBUG does not rescue the run: the prefixed value is parsed too, and its error names
  // the variable that held it.
  Outcome r = Run({Env("PLUGIN_DEBUG", "yes"), Env("DEBUG", "true"), Env("MODE", "help")});
  EXPECT_EQ(r.err,
            "env.decodeEnvironment: assigning PLUGIN_DEBUG to Debug: converting 'yes' to type bool. "
            "details: env.parseFlag: parsing \"yes\": invalid syntax\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.calls.empty());
}

TEST_F(SpineTest, PrecedenceAcrossPlainPrefixedAndOlderNames) {
  // In each row the name listed first decides the mode: MODE beats PLUGIN_MODE, PLUGIN_MODE beats
  // HELM_COMMAND, and HELM_COMMAND beats PLUGIN_HELM_COMMAND. In the last row MODE is set but
  // empty and still hides HELM_COMMAND, so the run ends in status 1.
  struct Case {
    std::vector<std::string> env;
    bool helps;  // whether the run lands in help mode (mode "help")
  } cases[] = {
      {{Env("MODE", "help"), Env("PLUGIN_MODE", "lint")}, true},
      {{Env("PLUGIN_MODE", "help"), Env("HELM_COMMAND", "lint")}, true},
      {{Env("HELM_COMMAND", "help"), Env("PLUGIN_HELM_COMMAND", "lint")}, true},
      {{Env("MODE", ""), Env("HELM_COMMAND", "help")}, false},
  };
  for (const auto& c : cases) {
    Outcome r = Run(c.env);
    EXPECT_EQ(r.exitStatus, c.helps ? 0 : 1) << ::testing::PrintToString(c.env) << r.err;
  }
}

TEST_F(SpineTest, DeprecatedNamesWarnOnceEachInOrder) {
  // The settings are given in another order than the warnings, which follow a fixed order of their
  // own. client_only is set under two names but warned about once.
  Outcome r = Run({Env("MODE", "help"), Env("STABLE_REPO_URL", "x"), Env("PLUGIN_CLIENT_ONLY", "1"),
                   Env("CLIENT_ONLY", "1"), Env("PURGE", "true"), Env("UPGRADE", "true")});
  EXPECT_EQ(r.err,
            "Warning: ignoring deprecated 'purge' setting\n"
            "Warning: ignoring deprecated 'upgrade' setting\n"
            "Warning: ignoring deprecated 'client_only' setting\n"
            "Warning: ignoring deprecated 'stable_repo_url' setting\n");
  EXPECT_EQ(r.exitStatus, 0);
}

TEST_F(SpineTest, ConflictingDependencySettingsFailEvenInHelpMode) {
  Outcome r = Run({Env("MODE", "help"), Env("UPDATE_DEPENDENCIES", "true"),
                   Env("DEPENDENCIES_ACTION", "build")});
  EXPECT_EQ(r.err,
            "update_dependencies is deprecated and cannot be provided together with dependencies_action\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.calls.empty());
}

TEST_F(SpineTest, HelmFailuresAreReportedWithTheirCause) {
  struct Case {
    HelmRule rule;
    bool present;
    std::string err;
  } cases[] = {
      {{}, false,
       "while executing *run.Help step: while running '/usr/bin/helm help': fork/exec /usr/bin/helm: "
       "no such file or directory\n"},
      {{.exitCode = 2}, true, "while executing *run.Help step: while running '/usr/bin/helm help': exit status 2\n"},
      {{.signal = SIGKILL}, true,
       "while executing *run.Help step: while running '/usr/bin/helm help': signal: killed\n"},
      {{.signal = SIGABRT, .coreDump = false}, true,
       "while executing *run.Help step: while running '/usr/bin/helm help': signal: aborted\n"},
  };
  for (const auto& c : cases) {
    // An unknown mode would end in 'unknown command' even if helm succeeded. Here helm's own
    // failure is reported in its place, after the usual warning.
    Options o = With({Env("MODE", "deploy")});
    o.helmPresent = c.present;
    o.helm = {c.rule};
    Outcome r = Run(o);
    EXPECT_EQ(r.err,
              "Warning: mode 'deploy' is none of upgrade, delete, uninstall, lint, help, diff; build event '' chose help\n" +
                  c.err);
    // The plugin exits 1 whatever happened to helm; its exit code 2 or its signal shows up only in
    // the message.
    EXPECT_EQ(r.exitStatus, 1);
  }
}

}  // namespace
}  // namespace verdaline::sandbox
