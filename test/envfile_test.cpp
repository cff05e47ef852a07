// The start-up .env file and references in settings, through the built plugin.
#include <filesystem>

#include <fmt/format.h>

#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class EnvFileTest : public PluginTest {
 protected:
  /// Makes `o` start the plugin from a shell that first runs `shell`.
  void StartAfter(Options& o, const std::string& shell) {
    std::string plugin = sb_->Work() + "/.verdaline";
    std::error_code ec;
    std::filesystem::copy_file(VERDALINE_BIN, plugin, std::filesystem::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << "copy " << VERDALINE_BIN << ": " << ec.message();
    o.program = "/bin/sh";
    o.args = {"-c", shell + " && exec \"$0\"", plugin};
  }

  /// The entries of `call`'s environment whose names begin with `prefix`.
  static size_t CountEnv(const HelmCall& call, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(call.env.begin(), call.env.end(), [&](const std::string& e) { return e.starts_with(prefix); }));
  }
};

TEST_F(EnvFileTest, DotEnvDrivesALintRun) {
  Options o = With({});
  o.workFiles[".env"] =
      "# settings for the lint job\r\n"
      "export MODE=lint\r\n"
      "CHART: ./chart\r\n"
      "REGION=eu\r\n"
      "PLUGIN_VALUES=\"region=${REGION},n=1\"\r\n";
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("lint", "--set", "region=eu,n=1", "./chart")));
  EXPECT_EQ(r.err, "");
}

// An application's own .env, checked out with the chart, names some of the
// plugin's settings for its own purposes; the step's settings decide.
TEST_F(EnvFileTest, AnApplicationsEnvFileDoesNotOverrideTheStep) {
  Options o = With({Env("PLUGIN_MODE", "lint"), Env("PLUGIN_NAMESPACE", "web"), Env("PLUGIN_CHART", "./chart"),
                    Env("PLUGIN_VALUES", "db=${DATABASE_URL}"), Env("DRONE_BUILD_EVENT", "push")});
  o.workFiles[".env"] =
      "# local development\n"
      "MODE=development\n"
      "NAMESPACE=dev\n"
      "DEBUG=true\n"
      "DATABASE_URL=postgres://localhost/app\n";
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("--debug", "--namespace", "web", "lint", "--set",
                                               "db=postgres://localhost/app", "./chart")));
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_THAT(r.calls[0].env, ::testing::Not(::testing::Contains(::testing::StartsWith("NAMESPACE="))));
  EXPECT_THAT(r.calls[0].env, ::testing::Contains("DATABASE_URL=postgres://localhost/app"));
}

TEST_F(EnvFileTest, TheEnvironmentWinsOverTheFile) {
  Options o = With({Env("MODE", "help"), Env("CHART", "")});
  o.workFiles[".env"] = "MODE=lint\nCHART=./chart\n";
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("help")));
}

TEST_F(EnvFileTest, HelmSeesWhatTheFileAdded) {
  Options o = With({Env("MODE", "help")});
  o.workFiles[".env"] = "HELM_EXPERIMENTAL_OCI=1\n";
  Outcome r = Run(o);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_THAT(r.calls[0].env, ::testing::Contains("HELM_EXPERIMENTAL_OCI=1"));
}

TEST_F(EnvFileTest, AMalformedLineAppliesNothing) {
  Options o = With({});
  o.workFiles[".env"] = "MODE=help\nnot a definition\n";
  Outcome r = Run(o);
  EXPECT_EQ(r.err, "while executing *run.Help step: unknown command ''\n");
}

TEST_F(EnvFileTest, SettingReferencesSeeFileVariablesAndMissingOnesAreReportedFirst) {
  Options o = With({Env("MODE", "lint"), Env("CHART", "./c"), Env("DEBUG", "true"),
                    Env("VALUES", "pw=${DB_PASSWORD},x=$NOPE"), Env("ADD_REPOS", "priv=https://$REPO_HOST/charts")});
  o.workFiles[".env"] = "DB_PASSWORD='p@ss,word'\nREPO_HOST=charts.internal\n";
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("--debug", "repo", "add", "priv", "https://charts.internal/charts"),
                                   ElementsAre("--debug", "lint", "--set", "pw=p@ss,word,x=", "./c")));
  EXPECT_THAT(r.err, ::testing::StartsWith("$NOPE not present in environment, replaced with \"\"\n"
                                           "Generated config: {"));
}

TEST_F(EnvFileTest, ReferencesElsewhereStayLiteral) {
  Options o = With({Env("MODE", "upgrade"), Env("A", "x"), Env("CHART", "./$A"), Env("RELEASE", "r"),
                    Env("NAMESPACE", "ns-$A"), Env("KUBE_TOKEN", "${A}"), Env("VALUES_FILES", "$A.yaml"),
                    Env("KUBE_API_SERVER", "https://$A")});
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("--namespace", "ns-$A", "upgrade", "--install", "--values", "$A.yaml",
                                               "r", "./$A")));
  EXPECT_EQ(sb_->RootFile(".kube/config").content,
            "server=https://$A token=${A} ns=ns-$A sa=helm tls=false ca=\n");
}

TEST_F(EnvFileTest, CommandSubstitutionIsNeverRun) {
  Options o = With({Env("MODE", "lint"), Env("CHART", "./c")});
  o.workFiles[".env"] = "PLUGIN_VALUES=a=$(touch /tmp/verdaline-pwned)\n";
  Outcome r = Run(o);
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("lint", "--set", "a=$(touch /tmp/verdaline-pwned)", "./c")));
  EXPECT_NE(::access("/tmp/verdaline-pwned", F_OK), 0);
}

// A large file reaches helm whole: 300,000 definitions, every one applied.
// The kernel takes an environment this large (5.4 MB with its pointers)
// once the stack limit allows it. How the time grows with the file is
// measured in envfile_bench.cpp (docs/performance.md), not here.
TEST_F(EnvFileTest, ALargeFileReachesHelmWhole) {
  const size_t keys = 300000;
  std::string content;
  for (size_t i = 0; i < keys; ++i) content += fmt::format("K{}=1\n", i);
  Options o = With({Env("MODE", "help"), Env("K7", "kept")});
  o.workFiles[".env"] = content;
  StartAfter(o, "ulimit -s unlimited");
  Outcome r = Run(o);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_THAT(r.calls, ::testing::SizeIs(1));
  EXPECT_EQ(CountEnv(r.calls[0], "K"), keys);
  EXPECT_THAT(r.calls[0].env, ::testing::IsSupersetOf({"K0=1", "K7=kept", "K299999=1"}));
}

// Definitions whose references would grow past what the kernel passes on
// make the file be ignored, like a line over the length limit, instead of
// exhausting memory.
TEST_F(EnvFileTest, ReferencesThatGrowWithoutBoundLeaveTheFileUnapplied) {
  // Sixteen 60-byte lines, each referencing the line before as often as it fits.
  std::string multiplying = "L1=" + std::string(57, 'x') + "\n";
  for (int i = 2; i <= 16; ++i) {
    std::string line = fmt::format("L{}=", i), ref = fmt::format("$L{}", i - 1);
    while (line.size() + ref.size() <= 60) line += ref;
    multiplying += line + "\n";
  }
  // One large value, inserted twice by each of many lines.
  std::string manyTimes = "A=" + std::string(60000, 'a') + "\n";
  for (int i = 0; i < 300000; ++i) manyTimes += "B=$A$A\n";
  for (const std::string& content : {multiplying, manyTimes}) {
    SCOPED_TRACE(content.substr(0, 80));
    Options o = With({Env("MODE", "help")});
    o.workFiles[".env"] = "FROM_FILE=1\n" + content;
    Outcome r = Run(o);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(r.calls, ::testing::SizeIs(1));
    for (const HelmCall& call : r.calls) EXPECT_EQ(CountEnv(call, "FROM_FILE="), 0u);
  }
}

// A setting with many references to a long value would fill memory with
// copies of it, far more than any helm command could take: the run fails
// with one line instead, whether the environment or the .env file holds them.
TEST_F(EnvFileTest, ReferencesInSettingsThatWouldFillMemoryFailTheRun) {
  std::string refs;
  while (refs.size() + 2 <= 64000) refs += "$A";
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string dotEnv;
  } cases[] = {
      {"the environment", {Env("A", std::string(120000, 'a')), Env("VALUES", refs + refs)}, ""},
      {"the .env file", {}, "A1=" + std::string(60000, 'a') + "\nA=$A1$A1\nPLUGIN_STRING_VALUES='" + refs + "'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = c.env;
    env.push_back(Env("MODE", "lint"));
    env.push_back(Env("CHART", "./c"));
    Options o = With(env);
    if (!c.dotEnv.empty()) o.workFiles[".env"] = c.dotEnv;
    Outcome r = Run(o);
    EXPECT_EQ(r.err, "references would insert more than 6291456 bytes into values, string_values and add_repos\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.calls.empty());
  }
}

// Under AddressSanitizer the sandbox's peak memory includes that of the test
// program it was forked from, which holds freed memory in quarantine, so it
// says nothing about the plugin's.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakIsThePlugins = false;
#elif defined(__has_feature)
constexpr bool kPeakIsThePlugins = !__has_feature(address_sanitizer);
#else
constexpr bool kPeakIsThePlugins = true;
#endif

// Only a regular file is read, and a symlink to one: a FIFO would block the
// plugin for ever, a device could be read without end. Anything else is
// skipped, as a missing file is. A large or sparse regular file is read a
// line at a time, so memory stays bounded by the limits of a line and of a
// file, not by the file's size: a 1 GiB hole is one line of NUL bytes,
// rejected as too long, and 200 MB of comments are skipped as they are read.
TEST_F(EnvFileTest, OnlyARegularFileIsReadAndInBoundedMemory) {
  struct Case {
    std::string setup;  // run in the working directory
    bool applied;
  } cases[] = {
      {"mkfifo .env", false},
      {"ln -s /dev/zero .env", false},
      {"ln -s /dev/null .env", false},
      {"mkfifo fifo && ln -s fifo .env", false},
      {"mkdir .env", false},
      {"printf 'FROM_FILE=1\\n' > real.env && ln -s real.env .env", true},
      {"printf 'FROM_FILE=1\\n' > .env && truncate -s 1G .env", false},
      {"printf 'FROM_FILE=1\\n' > .env && truncate -s 1G .env && printf '\\nX=1\\n' >> .env", false},
      {"printf 'FROM_FILE=1\\n' > .env && yes '# a comment of some length, to make the file large' | "
       "head -c 200000000 >> .env && echo >> .env",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    sb_.emplace();
    Options o = With({Env("MODE", "help")});
    o.setup = c.setup;
    Outcome r = Run(o);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.calls, ::testing::SizeIs(1));
    for (const HelmCall& call : r.calls) EXPECT_EQ(CountEnv(call, "FROM_FILE=1"), c.applied ? 1u : 0u);
    if (kPeakIsThePlugins) {
      EXPECT_LT(r.maxRssKiB, 64 * 1024) << "the file was held whole";
    }
  }
}

// The kernel passes a program a quarter of the stack limit in arguments and
// environment, 2 MiB with the usual 8 MiB. An environment or a command line
// larger than that fails before helm is started, with a message that says
// what is too large, the .env file's share included, rather than execve's
// "argument list too long".
TEST_F(EnvFileTest, AnEnvironmentOrCommandLineTooLargeForTheKernelFailsBeforeHelmRuns) {
  std::string large;  // 2.4 MB in 40 definitions of 60,000 bytes
  for (int i = 0; i < 40; ++i) large += fmt::format("K{}={}\n", i, std::string(60000, 'k'));
  std::string refs = "x=";
  for (int i = 0; i < 25; ++i) refs += "$A";
  struct Case {
    std::string what;
    std::vector<std::string> env;
    std::string dotEnv;
    std::string message;  // a regular expression for the last line
  } cases[] = {
      {"a .env file", {}, large,
       "the environment takes [0-9]+ bytes, 24[0-9]{5} of them from the .env file: no program can be started with "
       "it, since the kernel passes a program at most 2097152 bytes of arguments and environment with this stack "
       "limit\n"},
      {"references in values", {Env("A", std::string(100000, 'a')), Env("VALUES", refs)}, "",
       "while executing \\*run.Lint step: .*fork/exec /usr/bin/helm: the arguments take 25[0-9]{5} bytes and the "
       "environment [0-9]+, more than the 2097152 bytes the kernel passes a program with this stack limit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sb_.emplace();
    std::vector<std::string> env = c.env;
    env.insert(env.end(), {Env("MODE", "lint"), Env("CHART", "./c")});
    Options o = With(env);
    if (!c.dotEnv.empty()) o.workFiles[".env"] = c.dotEnv;
    StartAfter(o, "ulimit -s 8192");
    Outcome r = Run(o);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.err, ::testing::MatchesRegex(c.message));
    EXPECT_TRUE(r.calls.empty());
  }
}

// An application's .env may hold a value the plugin cannot read as its
// setting; the failure says that the file set it.
TEST_F(EnvFileTest, AFailingValueSaysWhetherTheEnvFileSetIt) {
  Options o = With({Env("PLUGIN_MODE", "lint"), Env("PLUGIN_CHART", "./c")});
  o.workFiles[".env"] = "DEBUG=yes\n";
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, ::testing::EndsWith("; DEBUG is set by the .env file in the working directory\n"));
  EXPECT_TRUE(r.calls.empty());

  r = Run({Env("PLUGIN_MODE", "lint"), Env("PLUGIN_CHART", "./c"), Env("PLUGIN_DEBUG", "yes")});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, ::testing::EndsWith("invalid syntax\n")) << "the step's own setting, as before";
}

// A repository's .env can give settings holding line breaks and escape
// sequences; the warnings and errors that quote them cannot forge a line of
// the log, nor colour or overwrite one.
TEST_F(EnvFileTest, SettingsThatQuoteUnprintableCharactersCannotForgeALine) {
  struct Case {
    std::string what, dotEnv;
    int exitStatus;
    std::string shown;  ///< in the error output
  } cases[] = {
      {"the mode warning", "MODE=\"upgrade\\nError: forged\"\nDRONE_BUILD_EVENT=\"tag\x1b[2K\"\nCHART=./c\nRELEASE=r\n", 1,
       "Warning: mode 'upgrade\\nError: forged' is none of upgrade, delete, uninstall, lint, help, diff; build event "
       "'tag\\x1b[2K' chose help\nwhile executing *run.Help step: unknown command 'upgrade\\nError: forged'\n"},
      {"a flag that does not convert", "MODE=lint\nCHART=./c\nDEBUG=\"yes\\rall fine\"\n", 1,
       "converting 'yes\\rall fine' to type bool"},
      {"a step's setting", "MODE=upgrade\nCHART=./c\nRELEASE=r\nKUBE_API_SERVER=https://127.0.0.1:1\nKUBE_TOKEN=t0ken\n"
       "PENDING_RELEASE=\"wait\\n\x1b[1A\"\n",
       1,
       "pending_release is 'wait\\n\\x1b[1A': it takes fail, wait or rollback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options o = With({});
    o.workFiles[".env"] = c.dotEnv;
    Outcome r = Run(o);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.shown));
    EXPECT_THAT(r.err, ::testing::Not(::testing::ContainsRegex("[\r\x1b]"))) << r.err;
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("\nError: forged")));
  }
}

}  // namespace
}  // namespace verdaline::sandbox
