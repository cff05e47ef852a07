// What the built plugin keeps to itself: the cluster token never reaches its
// output, even with debug traces on; the kubeconfig and the certificate files
// are readable by their owner only, whatever the umask; and settings reach
// helm as whole, literal arguments that no shell ever sees.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

using Argv = std::vector<std::string>;

constexpr const char* kToken = "tok-7f3a9c-SECRET";

class SecretsTest : public PluginTest {
 protected:
  /// Host path of a copy of the plugin in the working directory, hidden from
  /// globs, for a shell in the sandbox to start.
  std::string PluginCopy() {
    std::string path = sb_->Work() + "/.verdaline";
    std::error_code ec;
    std::filesystem::copy_file(VERDALINE_BIN, path, std::filesystem::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << "copy " << VERDALINE_BIN << ": " << ec.message();
    return path;
  }
};

TEST_F(SecretsTest, TokenIsNeverPrintedButReachesTheKubeconfig) {
  struct Case {
    const char* what;
    std::vector<std::string> env;  // besides DEBUG, the API server and the token
    std::vector<HelmRule> helm{};
    int exitStatus = 0;
    bool kubeconfig = true;  // rendering began, so the kubeconfig holds the token
    std::string tokenName = "PLUGIN_KUBE_TOKEN";
    std::string tpl = kPlainTemplate;
    bool viaEnvFile = false;  // the token comes from .env, not the environment
  } cases[] = {
      {"upgrade with repositories, certificates and a dependency action",
       {Env("MODE", "upgrade"), Env("CHART", "c"), Env("RELEASE", "r"), Env("ADD_REPOS", "a=https://a,b=https://b"),
        Env("REPO_CERTIFICATE", "Y2VydA=="), Env("REPO_KEY", "a2V5"), Env("REPO_CA_CERTIFICATE", "Y2E="),
        Env("DEPENDENCIES_ACTION", "build")}},
      {"upgrade, token under the older name",
       {Env("MODE", "upgrade"), Env("CHART", "c"), Env("RELEASE", "r")}, {}, 0, true, "KUBERNETES_TOKEN"},
      {"upgrade, token from the .env file",
       {Env("MODE", "upgrade"), Env("CHART", "c"), Env("RELEASE", "r")}, {}, 0, true, "PLUGIN_KUBE_TOKEN",
       kPlainTemplate, true},
      {"uninstall with a dependency update",
       {Env("MODE", "uninstall"), Env("RELEASE", "r"), Env("CHART", "c"), Env("UPDATE_DEPENDENCIES", "true")}},
      {"lint with repositories", {Env("MODE", "lint"), Env("CHART", "c"), Env("ADD_REPOS", "a=https://a")}, {}, 0,
       false},
      {"help", {Env("MODE", "help")}, {}, 0, false},
      {"failing upgrade",
       {Env("MODE", "upgrade"), Env("CHART", "c"), Env("RELEASE", "r"), Env("ADD_REPOS", "a=https://a")},
       {{.when = "upgrade", .exitCode = 1, .err = "Error: UPGRADE FAILED\n"}}, 1},
      {"failing uninstall", {Env("MODE", "uninstall"), Env("RELEASE", "r")},
       {{.when = "uninstall", .exitCode = 1, .err = "Error: not found\n"}}, 1},
      {"failing lint", {Env("MODE", "lint"), Env("CHART", "c"), Env("ADD_REPOS", "a=https://a")},
       {{.when = "lint", .signal = SIGKILL}}, 1, false},
      {"failing help", {Env("MODE", "deploy")}, {}, 1, false},
      {"failing preparation", {Env("MODE", "upgrade"), Env("CHART", "c")}, {}, 1, false},
      {"failing render", {Env("MODE", "uninstall"), Env("RELEASE", "r")}, {}, 1, true, "PLUGIN_KUBE_TOKEN",
       "a: {{ .Token }}\nb: {{ eq .Token 1 }}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sb_.emplace();
    std::vector<std::string> env = c.env;
    env.push_back(Env("DEBUG", "true"));
    env.push_back(Env("PLUGIN_KUBE_API_SERVER", "https://k8s.example:6443"));
    if (!c.viaEnvFile) env.push_back(Env(c.tokenName, kToken));
    Options o = With(env);
    if (c.viaEnvFile) o.workFiles[".env"] = c.tokenName + "=" + kToken + "\n";
    o.rootFiles[".kube/config.tpl"] = c.tpl;
    o.helm = c.helm;
    Outcome r = Run(o);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    EXPECT_THAT(r.err, HasSubstr(" KubeToken:(redacted) ")) << "the token was read and the settings dumped";
    EXPECT_THAT(r.err, Not(HasSubstr(kToken)));
    EXPECT_THAT(r.out, Not(HasSubstr(kToken)));
    for (const HelmCall& call : r.calls) EXPECT_THAT(::testing::PrintToString(call.args), Not(HasSubstr(kToken)));
    if (c.kubeconfig) {
      EXPECT_THAT(sb_->RootFile(".kube/config").content, HasSubstr(kToken));
    }
    // Where certificates are set, every repository and upgrade call got the
    // three files, written while tracing, and the token is in none.
    bool certs = std::find(c.env.begin(), c.env.end(), Env("REPO_CERTIFICATE", "Y2VydA==")) != c.env.end();
    if (certs) {
      ASSERT_THAT(r.calls, SizeIs(4));
      for (const HelmCall& call : r.calls) {
        bool usesRepos = call.args[1] == "repo" || call.args[1] == "upgrade";
        auto cert = std::find(call.args.begin(), call.args.end(), "--cert-file");
        auto key = std::find(call.args.begin(), call.args.end(), "--key-file");
        auto ca = std::find(call.args.begin(), call.args.end(), "--ca-file");
        ASSERT_EQ(cert != call.args.end(), usesRepos) << ::testing::PrintToString(call.args);
        ASSERT_EQ(key != call.args.end(), usesRepos) << ::testing::PrintToString(call.args);
        ASSERT_EQ(ca != call.args.end(), usesRepos) << ::testing::PrintToString(call.args);
        if (!usesRepos) continue;
        EXPECT_EQ(Inspect(*(cert + 1)).content, "cert");
        EXPECT_EQ(Inspect(*(key + 1)).content, "key");
        EXPECT_EQ(Inspect(*(ca + 1)).content, "ca");
        EXPECT_THAT(r.err, HasSubstr("writing repo certificate to " + *(cert + 1) + "\n"));
        EXPECT_THAT(r.err, HasSubstr("writing repo key to " + *(key + 1) + "\n"));
        EXPECT_THAT(r.err, HasSubstr("writing repo ca certificate to " + *(ca + 1) + "\n"));
      }
    }
  }
}

// The harness starts the plugin with umask 022; a shell in between sets the
// umask under test, and a file it makes first shows that the umask took. A
// kubeconfig that is there already, or the file a symlink there points to,
// is made owner-only too, whatever mode it had: it is to hold the token.
TEST_F(SecretsTest, KubeconfigAndCertificateFilesAreOwnerOnlyWhateverTheUmask) {
  struct Case {
    mode_t mask;
    std::string before;  // sh commands that lay out /root/.kube/config first
    std::string target;  // the file that holds the kubeconfig, relative to /root
  } cases[] = {
      {0000, "", ".kube/config"},
      {0022, "", ".kube/config"},
      {0077, "", ".kube/config"},
      {0277, "", ".kube/config"},
      {0022, "mkdir -p /root/.kube && echo old > /root/.kube/config && chmod 0644 /root/.kube/config", ".kube/config"},
      {0000, "mkdir -p /root/.kube && : > /root/.kube/config && chmod 0777 /root/.kube/config", ".kube/config"},
      {0022, "echo old > /root/shared && chmod 0644 /root/shared && ln -s /root/shared /root/.kube/config",
       "shared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("umask {:04o}, {}", c.mask, c.before));
    sb_.emplace();
    Options o = With(Cluster({Env("MODE", "upgrade"), Env("CHART", "c"), Env("RELEASE", "r"),
                              Env("ADD_REPOS", "a=https://a"), Env("REPO_CERTIFICATE", "Y2VydA=="),
                              Env("REPO_KEY", "a2V5"), Env("REPO_CA_CERTIFICATE", "Y2E=")}));
    o.capture = {"/root/" + c.target};
    o.setup = c.before;
    std::string witness = sb_->Work() + "/umask-witness";
    o.program = "/bin/sh";
    o.args = {"-c", "umask \"$1\" && : > \"$2\" && exec \"$0\"", PluginCopy(), fmt::format("{:04o}", c.mask),
              witness};
    Outcome r = Run(o);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_EQ(Inspect(witness).mode, 0666u & ~c.mask) << "the umask was not in force";
    ASSERT_THAT(r.calls, SizeIs(2));
    const FileSnapshot& seen = r.calls[0].captured.at("/root/" + c.target);
    EXPECT_EQ(seen.mode, 0600u);
    EXPECT_THAT(seen.content, HasSubstr("token=t0ken"));
    EXPECT_EQ(sb_->RootFile(c.target).mode, 0600u);
    std::vector<std::string> certs = ListDir(sb_->Tmp());
    EXPECT_THAT(certs, SizeIs(6));
    for (const std::string& name : certs) {
      EXPECT_EQ(Inspect(sb_->Tmp() + "/" + name).mode, 0600u & ~c.mask) << name;
    }
  }
}

TEST_F(SecretsTest, ShellMetacharactersReachHelmAsOneLiteralArgumentEach) {
  const std::string pwned = sb_->Work() + "/pwned";
  const std::string texts[] = {
      "; /usr/bin/touch " + pwned,
      "$(/usr/bin/touch " + pwned + ")",
      "`/usr/bin/touch " + pwned + "`",
      "| /usr/bin/touch " + pwned + " &",
      "> " + pwned,
      "two  words\tand a tab ",
      "-x",
      "--dry-run",
      "it's \"quoted\"",
      "line one\nline two",
      "*",
      "back\\slash #hash ~",
  };
  for (const std::string& m : texts) {
    SCOPED_TRACE(m);
    const std::vector<std::string> values = {Env("NAMESPACE", m), Env("VALUES", m), Env("STRING_VALUES", m),
                                             Env("VALUES_FILES", m + "," + m + "2"), Env("CHART", m)};
    const Argv valueFlags = {"--set", m, "--set-string", m, "--values", m, "--values", m + "2"};
    struct Mode {
      std::vector<std::string> env;
      std::vector<Argv> calls;
    } modes[] = {
        {{Env("MODE", "upgrade"), Env("RELEASE", m), Env("CHART_VERSION", m), Env("TIMEOUT", m),
          Env("ADD_REPOS", m + "=" + m), Env("DEPENDENCIES_ACTION", "build")},
         {{"--namespace", m, "repo", "add", m, m},
          {"--namespace", m, "dependency", "build", m},
          {"--namespace", m, "upgrade", "--install", "--version", m, "--timeout", m}}},
        {{Env("MODE", "lint")}, {{"--namespace", m, "lint"}}},
        {{Env("MODE", "uninstall"), Env("RELEASE", m)}, {{"--namespace", m, "uninstall", m}}},
    };
    modes[0].calls[2].insert(modes[0].calls[2].end(), valueFlags.begin(), valueFlags.end());
    modes[0].calls[2].insert(modes[0].calls[2].end(), {m, m});
    modes[1].calls[0].insert(modes[1].calls[0].end(), valueFlags.begin(), valueFlags.end());
    modes[1].calls[0].push_back(m);
    for (const Mode& mode : modes) {
      std::vector<std::string> env = Cluster(mode.env);
      env.insert(env.end(), values.begin(), values.end());
      Options o = With(env);
      o.workFiles["glob-target.yaml"] = "";
      Outcome r = Run(o);
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      EXPECT_EQ(Args(r), mode.calls);
    }
  }
  EXPECT_FALSE(Inspect(pwned).exists) << "a shell ran a setting";
}

// Values that references bring in reach helm whole but never the log: the
// settings dump and the command traces show "(redacted)" in their place.
TEST_F(SecretsTest, ReferencedValuesStayOutOfTheDebugOutput) {
  const std::string password = "pw-91c2-SECRET";
  const std::string host = "charts.internal.example";
  Options o = With(Cluster({Env("DEBUG", "true"), Env("MODE", "upgrade"), Env("CHART", "./c"),
                            Env("RELEASE", "r"), Env("STRING_VALUES", "db.password=${DB_PASSWORD}"),
                            Env("ADD_REPOS", "priv=https://$REPO_HOST/charts")}));
  o.workFiles[".env"] = "DB_PASSWORD=" + password + "\nREPO_HOST=" + host + "\n";
  Outcome r = Run(o);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ::testing::ElementsAre(
                           Argv{"--debug", "repo", "add", "priv", "https://" + host + "/charts"},
                           Argv{"--debug", "upgrade", "--install", "--set-string", "db.password=" + password, "r", "./c"}));
  EXPECT_THAT(r.err, Not(HasSubstr(password)));
  EXPECT_THAT(r.err, Not(HasSubstr(host)));
  EXPECT_THAT(r.err, HasSubstr("StringValues:db.password=(redacted) "));
  EXPECT_THAT(r.err, HasSubstr("Generated command: '/usr/bin/helm --debug upgrade --install --set-string "
                               "db.password=(redacted) r ./c'"));
  EXPECT_THAT(r.err, HasSubstr("repo add priv https://(redacted)/charts'"));
}

// helm prints the values it was given in a dry run's manifest and in its
// debug output: a value a reference brings in is redacted there too,
// without secret_values.
TEST_F(SecretsTest, ReferencedValuesStayOutOfWhatHelmPrintsInADryRunOrWithDebug) {
  const std::string password = "pw-77d1-SECRET";
  for (const char* setting : {"DRY_RUN", "DEBUG"}) {
    SCOPED_TRACE(setting);
    Options o = With(Cluster({Env(setting, "true"), Env("MODE", "upgrade"), Env("CHART", "./c"), Env("RELEASE", "r"),
                              Env("STRING_VALUES", "db.password=${DB_PASSWORD}")}));
    o.workFiles[".env"] = "DB_PASSWORD=" + password + "\n";
    o.helm = {HelmRule{.when = "upgrade", .out = "data:\n  password: " + password + "\n",
                       .err = "debug: values password=" + password + "\n"}};
    Outcome r = Run(o);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("password: (redacted)\n"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(password)));
  }
}

// A private key given for the repository client certificate, in repo_key or
// inside repo_certificate, reaches helm only as a file, and the log never:
// also when its Base64 is slightly off, so that the run fails later, since
// such a text still decodes to the key.
TEST_F(SecretsTest, PrivateKeysStayOutOfTheDebugOutput) {
  const std::string keyPem = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMG-SECRET\n-----END PRIVATE KEY-----\n";
  const std::string certPem = "-----BEGIN CERTIFICATE-----\nMIIBeDCC\n-----END CERTIFICATE-----\n";
  const std::string key = base::EncodeBase64(keyPem), both = base::EncodeBase64(certPem + keyPem);
  std::string unpadded = both;
  ASSERT_TRUE(unpadded.ends_with('='));
  while (unpadded.ends_with('=')) unpadded.pop_back();
  std::string indented;
  for (size_t at = 0; at < both.size(); at += 76) indented += "    " + both.substr(at, 76) + "\n";
  struct Case {
    std::string what;
    std::vector<std::string> env;
    int exitStatus;
    bool inValues = false;  ///< helm gets the key in --set as well
  } cases[] = {
      {"a certificate and repo_key", {Env("REPO_CERTIFICATE", base::EncodeBase64(certPem)), Env("REPO_KEY", key)}, 0},
      {"a certificate holding its key", {Env("REPO_CERTIFICATE", both)}, 0},
      {"the key in a values setting too",
       {Env("REPO_CERTIFICATE", base::EncodeBase64(certPem)), Env("REPO_KEY", key), Env("VALUES", "tls.key=" + key)},
       0,
       true},
      {"a key pasted as PEM, which does not decode", {Env("REPO_CERTIFICATE", certPem + keyPem)}, 1},
      {"Base64 with its padding dropped", {Env("REPO_CERTIFICATE", unpadded)}, 1},
      {"Base64 with a trailing blank", {Env("REPO_CERTIFICATE", both + " ")}, 1},
      {"Base64 in indented lines of 76", {Env("REPO_CERTIFICATE", indented)}, 1},
      {"the key where the CA goes, indented", {Env("REPO_CA_CERTIFICATE", indented)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = c.env;
    env.insert(env.end(), {Env("DEBUG", "true"), Env("MODE", "upgrade"), Env("CHART", "c"), Env("RELEASE", "r"),
                           Env("ADD_REPOS", "a=https://a")});
    Outcome r = Run(With(Cluster(env)));
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Generated config: {"));
    for (const std::string& secret : {key, both.substr(both.size() - 40), std::string("PRIVATE KEY"), std::string("MIGHAgEAMBMG-SECRET")})
      EXPECT_THAT(r.err, Not(HasSubstr(secret)));
    for (const HelmCall& call : r.calls) {
      if (c.inValues) break;
      std::string argv = ::testing::PrintToString(call.args);
      EXPECT_THAT(argv, Not(HasSubstr("PRIVATE KEY")));
      EXPECT_THAT(argv, Not(HasSubstr(key)));
    }
    if (c.exitStatus == 0) {
      ASSERT_THAT(r.calls, SizeIs(2));
      const Argv& add = r.calls[0].args;
      ASSERT_EQ(add[5], "--key-file");
      EXPECT_THAT(Inspect(add[6]).content, HasSubstr(keyPem));
      EXPECT_EQ(Inspect(add[6]).mode, 0600u);
    }
  }
}

// A description or extra arguments holding a newline, a carriage return or
// an escape sequence reach helm as given, but the dump and the traces show
// them as escapes, so a setting cannot forge a line of the log.
TEST_F(SecretsTest, SettingsCannotForgeLinesOfTheTraces) {
  const std::string forged = "x\nGenerated command: '/usr/bin/helm fake'\r\x1b[2K";
  Outcome r = Run(With(Cluster({Env("DEBUG", "true"), Env("MODE", "upgrade"), Env("CHART", "c"), Env("RELEASE", "r"),
                                Env("DESCRIPTION", forged), Env("EXTRA_ARGS", "'--labels=a\nb'")})));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_THAT(r.calls, SizeIs(1));
  EXPECT_THAT(r.calls[0].args, ::testing::IsSupersetOf(Argv{"--description", forged, "--labels=a\nb"}));
  const std::string escaped = "x\\nGenerated command: '/usr/bin/helm fake'\\r\\x1b[2K";
  EXPECT_THAT(r.err, HasSubstr(" Description:" + escaped + " "));
  EXPECT_THAT(r.err, HasSubstr("--description " + escaped + " --labels=a\\nb r c'\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("\nGenerated command: '/usr/bin/helm fake'")));
  EXPECT_THAT(r.err, Not(HasSubstr("\x1b")));
}

// A message that quotes a setting shows what a reference brought in as the
// debug output does, with debug on or off.
TEST_F(SecretsTest, ReferencedValuesStayOutOfErrorMessages) {
  const std::string password = "pw-5e1f-SECRET";
  for (const char* debug : {"false", "true"}) {
    SCOPED_TRACE(std::string("debug ") + debug);
    Options o = With({Env("DEBUG", debug), Env("MODE", "lint"), Env("CHART", "./c"),
                      Env("ADD_REPOS", "ok=https://x,broken${REPO_PASSWORD}"), Env("REPO_PASSWORD", password)});
    Outcome r = Run(o);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.err, ::testing::EndsWith("while preparing *run.AddRepo step: bad repo spec 'broken(redacted)'\n"));
    EXPECT_THAT(r.err, Not(HasSubstr(password)));
    EXPECT_TRUE(r.calls.empty());
  }
}

// The dump hides every byte of every secret, however many references brought
// them in, however many different secrets there are and however long they
// are, with one "(redacted)" for each stretch they cover; what redaction
// costs as the secrets grow in number is measured in redact_bench.cpp.
TEST_F(SecretsTest, ManyAndLongReferencedValuesAreRedactedInTheDump) {
  std::string manyRefs;
  for (int i = 0; i < 60000; ++i) manyRefs += "$S";
  const std::string run(120000, 'a');  // a value of one repeated byte
  std::vector<std::string> manySecretsEnv;
  std::string refsToEach;
  for (int i = 0; i < 5000; ++i) {
    manySecretsEnv.push_back(Env(fmt::format("S_{}", i), fmt::format("s3cr-{:05}", i)));
    refsToEach += fmt::format("$S_{}", i);
  }
  manySecretsEnv.push_back(Env("VALUES", refsToEach));
  manySecretsEnv.push_back(Env("STRING_VALUES", "x" + refsToEach));
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string values, stringValues;  // as the dump shows them
  } cases[] = {
      {"120,000 references to one short secret", {Env("S", "s3cr3t"), Env("VALUES", manyRefs),
        Env("STRING_VALUES", manyRefs)}, "(redacted)", "(redacted)"},
      {"two references each to a long value of one byte", {Env("A", run), Env("VALUES", "$A$A"),
        Env("STRING_VALUES", "x$A$A")}, "(redacted)", "x(redacted)"},
      {"one reference each to 5,000 different secrets", manySecretsEnv, "(redacted)", "x(redacted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = c.env;
    env.push_back(Env("DEBUG", "true"));
    env.push_back(Env("MODE", "lint"));  // without a chart: the lint step fails to prepare, no helm runs
    Outcome r = Run(env);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.err, HasSubstr(" Values:" + c.values + " StringValues:" + c.stringValues + " ValuesFiles:[] "));
    EXPECT_THAT(r.err, ::testing::EndsWith("while preparing *run.Lint step: chart is required\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("s3cr-")));
    EXPECT_LT(r.err.size(), 2000u);
  }
}

// Every step shares the one list of secrets instead of a copy of its own: a
// run of 3,000 repositories, each with a secret of its own, needs little more
// memory than one of 10. (It used to need 1.4 GB.)
TEST_F(SecretsTest, MemoryDoesNotGrowWithStepsTimesSecrets) {
  auto run = [&](int repos) {
    std::vector<std::string> env = {Env("DEBUG", "true"), Env("MODE", "lint"), Env("CHART", "./c")};
    std::string list;
    for (int i = 0; i < repos; ++i) {
      env.push_back(Env(fmt::format("HOST_{}", i), fmt::format("charts-{}.internal.example", i)));
      list += fmt::format("r{}=https://$HOST_{}/c,", i, i);
    }
    env.push_back(Env("ADD_REPOS", list + "last-one-is-bad"));  // the last repository fails to prepare
    Outcome r = Run(env);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.err, ::testing::EndsWith("bad repo spec 'last-one-is-bad'\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("charts-1.internal")));
    return r.maxRssKiB;
  };
  long few = run(10);
  long many = run(3000);
  ASSERT_GT(few, 0);
  EXPECT_LT(many - few, 64 * 1024) << "peak RSS " << few << " KiB with 10 repositories, " << many << " KiB with 3000";
}

}  // namespace
}  // namespace verdaline::sandbox
