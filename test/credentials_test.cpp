// Private chart sources through the built plugin: repository credentials and
// the OCI registry login, with every password handed to helm on its standard
// input and shown nowhere else.
#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

using Argv = std::vector<std::string>;

constexpr const char* kRepoPassword = "repo-pw-3b8e-SECRET";
constexpr const char* kOciPassword = "oci-pw-c71d-SECRET";

class CredentialsTest : public PluginTest {
 protected:
  /// What each helm call read on its standard input, "/dev/null" where that was its input.
  static std::vector<std::string> Inputs(const Outcome& r) {
    std::vector<std::string> in;
    for (const HelmCall& c : r.calls) in.push_back(c.stdinIsDevNull ? "/dev/null" : c.stdinData);
    return in;
  }
  static std::vector<std::string> Oci(std::vector<std::string> env) {
    env.push_back(Env("PLUGIN_OCI_REGISTRY", "registry.example.com:5000"));
    env.push_back(Env("PLUGIN_OCI_USERNAME", "bot"));
    env.push_back(Env("PLUGIN_OCI_PASSWORD", kOciPassword));
    return env;
  }
};

TEST_F(CredentialsTest, OnlyTheRepositoryWithCredentialsGetsThemWithThePasswordOnStdin) {
  Outcome r = Run(Cluster({Env("MODE", "upgrade"), Env("CHART", "priv/app"), Env("RELEASE", "rel"),
                           Env("ADD_REPOS", "priv=https://charts.internal,pub=https://charts.example"),
                           Env("PLUGIN_REPO_PRIV_USERNAME", "alice"), Env("PLUGIN_REPO_PRIV_PASSWORD", kRepoPassword),
                           Env("REPO_PASS_CREDENTIALS", "true")}));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ElementsAre(Argv{"repo", "add", "--username", "alice", "--password-stdin",
                                        "--pass-credentials", "priv", "https://charts.internal"},
                                   Argv{"repo", "add", "pub", "https://charts.example"},
                                   Argv{"upgrade", "--install", "rel", "priv/app"}));
  EXPECT_THAT(Inputs(r), ElementsAre(kRepoPassword, "/dev/null", "/dev/null"));
}

TEST_F(CredentialsTest, PlainKeysBeatPluginKeysAndNamesMapToKeys) {
  Outcome r = Run(With({Env("MODE", "lint"), Env("CHART", "./chart"),
                        Env("ADD_REPOS", "my-charts.v2=https://m,Team_A=https://t"),
                        Env("PLUGIN_REPO_MY_CHARTS_V2_USERNAME", "mallory"), Env("REPO_MY_CHARTS_V2_USERNAME", "bob"),
                        Env("REPO_MY_CHARTS_V2_PASSWORD", "pw-m"), Env("PLUGIN_REPO_TEAM_A_USERNAME", "carol"),
                        Env("PLUGIN_REPO_TEAM_A_PASSWORD", "pw-t")}));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ElementsAre(Argv{"repo", "add", "--username", "bob", "--password-stdin", "my-charts.v2", "https://m"},
                                   Argv{"repo", "add", "--username", "carol", "--password-stdin", "Team_A", "https://t"},
                                   Argv{"lint", "./chart"}));
  EXPECT_THAT(Inputs(r), ElementsAre("pw-m", "pw-t", "/dev/null"));
}

TEST_F(CredentialsTest, RegistryLoginComesFirstAmongTheHelmSteps) {
  struct Case {
    const char* mode;
    std::vector<Argv> calls;
  } cases[] = {
      {"upgrade",
       {{"registry", "login", "registry.example.com:5000", "--username", "bot", "--password-stdin"},
        {"repo", "add", "pub", "https://p"},
        {"dependency", "update", "oci://registry.example.com:5000/charts/app"},
        {"upgrade", "--install", "rel", "oci://registry.example.com:5000/charts/app"}}},
      {"lint",
       {{"registry", "login", "registry.example.com:5000", "--username", "bot", "--password-stdin"},
        {"repo", "add", "pub", "https://p"},
        {"dependency", "update", "oci://registry.example.com:5000/charts/app"},
        {"lint", "oci://registry.example.com:5000/charts/app"}}},
      {"uninstall", {{"dependency", "update", "oci://registry.example.com:5000/charts/app"}, {"uninstall", "rel"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Outcome r = Run(Cluster(Oci({Env("MODE", c.mode), Env("CHART", "oci://registry.example.com:5000/charts/app"),
                                 Env("RELEASE", "rel"), Env("ADD_REPOS", "pub=https://p"),
                                 Env("UPDATE_DEPENDENCIES", "true")})));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(Args(r), c.calls);
    std::vector<std::string> inputs(c.calls.size(), "/dev/null");
    if (c.calls[0][0] == "registry") inputs[0] = kOciPassword;
    EXPECT_EQ(Inputs(r), inputs);
  }
}

TEST_F(CredentialsTest, RegistryLoginGetsTheCertificateFilesOfItsOwn) {
  Outcome r = Run(With(Oci({Env("MODE", "lint"), Env("CHART", "./chart"), Env("ADD_REPOS", "pub=https://p"),
                            Env("REPO_CERTIFICATE", "Y2VydA=="), Env("REPO_KEY", "a2V5"),
                            Env("REPO_CA_CERTIFICATE", "Y2E=")})));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_THAT(r.calls, SizeIs(3));
  const Argv& login = r.calls[0].args;
  ASSERT_THAT(login, SizeIs(12));
  EXPECT_EQ(Argv(login.begin(), login.begin() + 3), (Argv{"registry", "login", "--cert-file"}));
  EXPECT_EQ(login[4], "--key-file");
  EXPECT_EQ(login[6], "--ca-file");
  EXPECT_EQ(Argv(login.begin() + 8, login.end()),
            (Argv{"registry.example.com:5000", "--username", "bot", "--password-stdin"}));
  EXPECT_EQ(Inspect(login[3]).content, "cert");
  EXPECT_EQ(Inspect(login[5]).content, "key");
  EXPECT_EQ(Inspect(login[7]).content, "ca");
  EXPECT_NE(login[3], r.calls[1].args[3]) << "the repository step writes files of its own";
  EXPECT_EQ(ListDir(sb_->Tmp()).size(), 6u);
}

TEST_F(CredentialsTest, IncompleteCredentialsFailBeforeAnyHelmCommand) {
  struct Case {
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {{Env("ADD_REPOS", "pub=https://p,my-repo=https://m"), Env("PLUGIN_REPO_MY_REPO_USERNAME", "alice")},
       "while preparing *run.AddRepo step: repository 'my-repo' has a username but no password "
       "(REPO_MY_REPO_PASSWORD)\n"},
      {{Env("ADD_REPOS", "my-repo=https://m"), Env("REPO_MY_REPO_USERNAME", ""),
        Env("PLUGIN_REPO_MY_REPO_USERNAME", "alice"), Env("REPO_MY_REPO_PASSWORD", "pw")},
       "while preparing *run.AddRepo step: repository 'my-repo' has a password but no username "
       "(REPO_MY_REPO_USERNAME)\n"},
      {{Env("OCI_REGISTRY", "ghcr.io"), Env("OCI_USERNAME", "bot")},
       "while preparing *run.RegistryLogin step: oci_registry needs oci_username and oci_password\n"},
      {{Env("OCI_REGISTRY", "ghcr.io"), Env("PLUGIN_OCI_PASSWORD", "pw")},
       "while preparing *run.RegistryLogin step: oci_registry needs oci_username and oci_password\n"},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"upgrade", "lint"}) {
      SCOPED_TRACE(::testing::PrintToString(c.env) + " " + mode);
      std::vector<std::string> env = c.env;
      env.insert(env.end(), {Env("MODE", mode), Env("CHART", "./chart"), Env("RELEASE", "rel")});
      Outcome r = Run(Cluster(env));
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_THAT(r.calls, SizeIs(0));
    }
  }
}

// The passwords reach helm on its standard input and appear nowhere else: not
// in an argument list, the settings dump, a trace, an error, the output, or a
// file the plugin writes, whether helm succeeds or fails.
TEST_F(CredentialsTest, PasswordsAreOnlyOnHelmsStandardInput) {
  struct Case {
    const char* what;
    std::vector<HelmRule> helm;
    int exitStatus;
  } cases[] = {
      {"every step succeeds", {}, 0},
      {"the login fails", {{.when = "registry login", .exitCode = 1, .err = "Error: login failed\n"}}, 1},
      {"the repository fails", {{.when = "repo add", .exitCode = 1, .err = "Error: 401 Unauthorized\n"}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sb_.emplace();
    Options o = With(Cluster(Oci({Env("DEBUG", "true"), Env("MODE", "upgrade"), Env("CHART", "priv/app"),
                                  Env("RELEASE", "rel"), Env("ADD_REPOS", "priv=https://charts.internal"),
                                  Env("REPO_PRIV_USERNAME", "alice"), Env("REPO_PRIV_PASSWORD", kRepoPassword),
                                  Env("REPO_CA_CERTIFICATE", "Y2E=")})));
    o.helm = c.helm;
    Outcome r = Run(o);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    EXPECT_THAT(r.err, HasSubstr(" OCIUsername:bot OCIPassword:(redacted) "));
    EXPECT_THAT(r.err, HasSubstr("Generated command: '/usr/bin/helm --debug registry login --ca-file "));
    EXPECT_THAT(r.err, HasSubstr(" registry.example.com:5000 --username bot --password-stdin'\n"));
    for (const char* pw : {kRepoPassword, kOciPassword}) {
      EXPECT_THAT(r.err, Not(HasSubstr(pw)));
      EXPECT_THAT(r.out, Not(HasSubstr(pw)));
      for (const HelmCall& call : r.calls) {
        EXPECT_THAT(::testing::PrintToString(call.args), Not(HasSubstr(pw)));
        EXPECT_THAT(call.argv0, Not(HasSubstr(pw)));
      }
      for (const std::string& dir : {sb_->Tmp(), sb_->Root() + "/.kube", sb_->Work()}) {
        for (const std::string& name : ListDir(dir)) {
          EXPECT_THAT(Inspect(dir + "/" + name).content, Not(HasSubstr(pw))) << dir << "/" << name;
        }
      }
    }
    ASSERT_THAT(r.calls, ::testing::Not(::testing::IsEmpty()));
    EXPECT_EQ(r.calls[0].stdinData, kOciPassword);
  }
}

// A password written into a repository URL reaches helm as written, but
// the dump, the traces and an error message show it redacted.
TEST_F(CredentialsTest, APasswordInARepositoryURLIsRedactedWhereverItIsPrinted) {
  const std::string pw = "url-pw-4b2e-SECRET";
  {
    Outcome r = Run({Env("DEBUG", "true"), Env("MODE", "lint"), Env("CHART", "./chart"),
                     Env("ADD_REPOS", "priv=https://bot:" + pw + "@charts.example/c")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(Args(r), ::testing::Contains(Argv{"--debug", "repo", "add", "priv",
                                                   "https://bot:" + pw + "@charts.example/c"}));
    EXPECT_THAT(r.err, HasSubstr("repo add priv https://bot:(redacted)@charts.example/c'"));
    EXPECT_THAT(r.err, Not(HasSubstr(pw)));
  }
  for (const char* debug : {"false", "true"}) {
    SCOPED_TRACE(std::string("debug ") + debug);
    Outcome r = Run({Env("DEBUG", debug), Env("MODE", "lint"), Env("CHART", "./chart"),
                     Env("ADD_REPOS", "https://bot:" + pw + "@charts.example")});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.err, ::testing::EndsWith("bad repo spec 'https://bot:(redacted)@charts.example'\n"));
    EXPECT_THAT(r.err, Not(HasSubstr(pw)));
  }
}

// Plan errors and settings errors alike: a value that does not convert is
// quoted with the password in it redacted, and helm never runs.
TEST_F(CredentialsTest, AnErrorThatQuotesAPasswordShowsItRedacted) {
  const std::string pw = kOciPassword;
  struct Case {
    std::string what;
    std::vector<std::string> env;
    std::string ending;
  } cases[] = {
      {"a bad repo spec", {Env("ADD_REPOS", "https://bot:" + pw + "@charts.example")},
       "while preparing *run.AddRepo step: bad repo spec 'https://bot:(redacted)@charts.example'\n"},
      {"extra_args with an unclosed quote", {Env("EXTRA_ARGS", "--password '" + pw)},
       "converting '--password '(redacted)' to type words. details: env.shellWords: unclosed single quote at "
       "byte 11\n"},
      {"a bad flag", {Env("PLUGIN_SKIP_CRDS", pw)},
       "converting '(redacted)' to type bool. details: env.parseFlag: parsing \"(redacted)\": invalid syntax\n"},
  };
  for (const Case& c : cases) {
    for (bool debug : {false, true}) {
      SCOPED_TRACE(c.what + (debug ? ", debug on" : ", debug off"));
      std::vector<std::string> env = c.env;
      env.insert(env.end(), {Env("DEBUG", debug ? "true" : "false"), Env("MODE", "lint"), Env("CHART", "./chart")});
      Outcome r = Run(With(Oci(env)));
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_THAT(r.err, ::testing::EndsWith(c.ending));
      EXPECT_THAT(r.err, Not(HasSubstr(kOciPassword)));
      EXPECT_TRUE(r.calls.empty());
    }
  }
}

}  // namespace
}  // namespace verdaline::sandbox
