#include "internal/env/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/base64.h"
#include "internal/base/scoped_env.h"
#include "internal/env/decode.h"
#include "internal/env/fields.h"
#include "internal/env/references.h"

namespace verdaline::env {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

struct Run {
  base::Result<Config> cfg;
  std::string err;
};

// Builds the record from exactly `vars`; the streams are in-memory.
class ConfigTest : public ::testing::Test {
 protected:
  base::Result<Config> Load(const std::vector<std::string>& vars) {
    base::ScopedEnv env(vars);
    return NewConfig(&out_, &err_);
  }
  base::StringOutput out_, err_;
};

TEST(SplitWordsTest, CutsCapitalRuns) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"UpdateDependencies", "UPDATE_DEPENDENCIES"}, {"KubeToken", "KUBE_TOKEN"},
      {"SkipTLSVerify", "SKIP_TLS_VERIFY"},          {"APIServer", "API_SERVER"},
      {"TLS", "TLS"},                                {"lowerCase", "LOWER_CASE"},
      {"Values2X", "VALUES2_X"},                     {"AB", "AB"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyOf(c.name, {}, true, ""), c.key) << c.name;
  EXPECT_EQ(KeyOf("Command", "mode", false, "plugin"), "PLUGIN_MODE");
  EXPECT_EQ(KeyOf("Debug", {}, false, "plugin"), "PLUGIN_DEBUG");
}

TEST_F(ConfigTest, NoVariablesGiveZeroValuesAndWriteNothing) {
  auto cfg = Load({});
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->Command, "");
  EXPECT_FALSE(cfg->Debug);
  EXPECT_THAT(cfg->AddRepos, IsEmpty());
  EXPECT_THAT(cfg->ValuesFiles, IsEmpty());
  EXPECT_EQ(cfg->Timeout, "");
  EXPECT_EQ(cfg->Stdout, &out_);
  EXPECT_EQ(cfg->Stderr, &err_);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ConfigTest, PrecedenceIsPlainPrefixedOlderPlainOlderPrefixed) {
  struct Case {
    std::vector<std::string> vars;
    std::string command;
  } cases[] = {
      {{"PLUGIN_MODE=upgrade", "MODE=lint"}, "lint"},
      {{"HELM_COMMAND=lint"}, "lint"},
      {{"PLUGIN_HELM_COMMAND=upgrade", "MODE="}, ""},
      {{"PLUGIN_HELM_COMMAND=upgrade", "HELM_COMMAND=lint"}, "lint"},
      {{"PLUGIN_HELM_COMMAND=upgrade", "PLUGIN_MODE=help"}, "help"},
      {{"PLUGIN_HELM_COMMAND=upgrade"}, "upgrade"},
  };
  for (const auto& c : cases) {
    auto cfg = Load(c.vars);
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->Command, c.command) << ::testing::PrintToString(c.vars);
  }
}

TEST_F(ConfigTest, OlderNamesOnlyCountWhereCurrentNamesAreAbsent) {
  auto cfg = Load({"WAIT=true", "WAIT_FOR_UPGRADE=false", "API_SERVER=old", "KUBE_API_SERVER=new",
                   "KUBERNETES_TOKEN=tok", "PLUGIN_SERVICE_ACCOUNT=sa", "FORCE=1",
                   "HELM_REPOS=a=b", "ADD_REPOS=", "PLUGIN_KUBERNETES_CERTIFICATE=cert"});
  ASSERT_TRUE(cfg.ok());
  EXPECT_FALSE(cfg->Wait);
  EXPECT_EQ(cfg->APIServer, "new");
  EXPECT_EQ(cfg->KubeToken, "tok");
  EXPECT_EQ(cfg->ServiceAccount, "sa");
  EXPECT_TRUE(cfg->Force);
  EXPECT_THAT(cfg->AddRepos, IsEmpty());
  EXPECT_EQ(cfg->Certificate, "cert");
  EXPECT_TRUE(Load({"WAIT=true"})->Wait);
}

TEST_F(ConfigTest, ExplicitNamesFallBackToThePlainKey) {
  auto cfg = Load({"SKIP_TLS_VERIFY=true", "DRONE_BUILD_EVENT=push", "PLUGIN_KUBE_TOKEN=t"});
  ASSERT_TRUE(cfg.ok());
  EXPECT_TRUE(cfg->SkipTLSVerify);
  EXPECT_EQ(cfg->DroneEvent, "push");
  EXPECT_EQ(cfg->KubeToken, "t");
}

TEST_F(ConfigTest, FlagConversion) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    auto cfg = Load({std::string("DEBUG=") + t});
    ASSERT_TRUE(cfg.ok()) << t;
    EXPECT_TRUE(cfg->Debug) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto cfg = Load({std::string("PLUGIN_DRY_RUN=") + f});
    ASSERT_TRUE(cfg.ok()) << f;
    EXPECT_FALSE(cfg->DryRun) << f;
  }
  for (const char* bad : {"", " true", "yes", "tRUE", "true\n"}) {
    EXPECT_FALSE(Load({std::string("DEBUG=") + bad}).ok()) << bad;
  }
}

TEST_F(ConfigTest, BadFlagNamesTheKeyOfItsPass) {
  struct Case {
    std::vector<std::string> vars;
    std::string message;
  } cases[] = {
      {{"PLUGIN_DEBUG=yes", "DEBUG=true"},
       "env.decodeEnvironment: assigning PLUGIN_DEBUG to Debug: converting 'yes' to type bool. "
       "details: env.parseFlag: parsing \"yes\": invalid syntax"},
      {{"SKIP_TLS_VERIFY=yes"},
       "env.decodeEnvironment: assigning PLUGIN_SKIP_TLS_VERIFY to SkipTLSVerify: converting 'yes' "
       "to type bool. details: env.parseFlag: parsing \"yes\": invalid syntax"},
      {{"FORCE=yes", "PLUGIN_DEBUG=nope"},
       "env.decodeEnvironment: assigning FORCE to Force: converting 'yes' to type bool. details: "
       "env.parseFlag: parsing \"yes\": invalid syntax"},
      {{"WAIT_FOR_UPGRADE=a\"b\\"},
       "env.decodeEnvironment: assigning PLUGIN_WAIT_FOR_UPGRADE to Wait: converting 'a\"b\\' to "
       "type bool. details: env.parseFlag: parsing \"a\\\"b\\\\\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto cfg = Load(c.vars);
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.status().message(), c.message);
  }
  EXPECT_EQ(err_.str(), "") << "a failed read writes nothing";
}

TEST_F(ConfigTest, ListsAreCutAtCommasWithoutTrimming) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"a.yaml,b.yaml", {"a.yaml", "b.yaml"}},
      {"a.yaml, b.yaml", {"a.yaml", " b.yaml"}},
      {"a.yaml,", {"a.yaml", ""}},
      {"   ", {}},
      {"\t\xe3\x80\x80\n", {}},
      {",", {"", ""}},
      {" x ", {" x "}},
  };
  for (const auto& c : cases) {
    auto cfg = Load({"PLUGIN_VALUES_FILES=" + c.text});
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->ValuesFiles, c.want) << c.text;
  }
}

TEST_F(ConfigTest, AllDigitTimeoutGetsSeconds) {
  struct Case {
    std::string in, want;
  } cases[] = {{"300", "300s"}, {"0", "0s"}, {"5m", "5m"}, {"300 ", "300 "}, {"", ""}, {"-1", "-1"}};
  for (const auto& c : cases) EXPECT_EQ(Load({"TIMEOUT=" + c.in})->Timeout, c.want) << c.in;
}

TEST_F(ConfigTest, DumpShowsEveryFieldWithTheTokenRedacted) {
  auto cfg = Load({"DEBUG=true", "MODE=upgrade", "DRONE_BUILD_EVENT=push", "KUBE_TOKEN=s3cret",
                   "VALUES_FILES=a,b", "TIMEOUT=60", "KEYRING=mQENBkeyring", "OCI_REGISTRIES=ghcr.io=bot:GHCR_PW",
                   "GHCR_PW=ghcr-s3cret"});
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->KubeToken, "s3cret");
  const std::string& err = err_.str();
  EXPECT_THAT(err, StartsWith("Generated config: {Command:upgrade DroneEvent:push "
                              "UpdateDependencies:false DependenciesAction: AddRepos:[] "
                              "RepoCertificate: RepoKey: RepoCACertificate: Debug:true Values: "
                              "StringValues: ValuesFiles:[a b] Namespace: KubeToken:(redacted) "
                              "SkipTLSVerify:false Certificate: APIServer: ServiceAccount: "
                              "ChartVersion: DryRun:false Wait:false ReuseValues:false "
                              "KeepHistory:false Timeout:60s Chart: Release: Force:false "
                              "AtomicUpgrade:false CleanupOnFail:false LintStrictly:false "
                              "RepoPassCredentials:false OCIRegistry: OCIUsername: OCIPassword: "
                              "CreateNamespace:false HistoryMax: SkipCRDs:false WaitForJobs:false "
                              "Description: TestAfterUpgrade:false IgnoreNotFound:false KubeContext: "
                              "KubeConfig: ExtraArgs:[] DiffExitCode:false DiffContext: DiffColor: "
                              "WaitStrategy: ServerSide: ForceConflicts:false SecretValues: "
                              "PendingRelease: PendingTimeout: EKSCluster: AWSRegion: AWSAccessKeyID: "
                              "AWSSecretAccessKey: AWSSessionToken: SkipUnchanged:false Retries: RetryDelay: "
                              "PostRenderer: PostRendererArgs:[] TakeOwnership:false ResetThenReuseValues:false "
                              "Labels:[] Verify:false Keyring:(redacted) OCIPlainHTTP:false "
                              "OCIRegistries:[ghcr.io=bot:GHCR_PW] SummaryFile: DroneCardPath: CardTemplate: AWSRoleARN: "
                              "AWSRoleSessionName: GKECredentials: GKEMetadata:false AzureTenantID: AzureClientID: "
                              "AzureClientSecret: ExplainFailure: "
                              "Stdout:0x"));
  EXPECT_THAT(err, HasSubstr(" Stderr:0x"));
  EXPECT_THAT(err, ::testing::EndsWith("}\n"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("s3cret")));
}

// The three AWS credentials are secrets under every name they are given by.
TEST_F(ConfigTest, AWSCredentialsAreRedactedInTheDump) {
  auto cfg = Load({"DEBUG=true", "PLUGIN_EKS_CLUSTER=prod", "AWS_ACCESS_KEY_ID=AKIDPLAIN",
                   "PLUGIN_AWS_SECRET_ACCESS_KEY=secretkey", "PLUGIN_AWS_SESSION_TOKEN=sessiontoken"});
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->AWSAccessKeyID, "AKIDPLAIN");
  EXPECT_EQ(cfg->AWSSecretAccessKey, "secretkey");
  EXPECT_THAT(err_.str(), HasSubstr(" EKSCluster:prod AWSRegion: AWSAccessKeyID:(redacted) "
                                    "AWSSecretAccessKey:(redacted) AWSSessionToken:(redacted) "));
}

TEST_F(ConfigTest, AWSRegionFallsBackToTheDefaultRegion) {
  struct Case {
    std::vector<std::string> env;
    const char* want;
  } cases[] = {
      {{"PLUGIN_AWS_REGION=eu-west-1", "AWS_DEFAULT_REGION=us-east-1"}, "eu-west-1"},
      {{"PLUGIN_AWS_REGION=eu-west-1", "AWS_REGION=eu-north-1"}, "eu-north-1"},
      {{"AWS_DEFAULT_REGION=us-east-1"}, "us-east-1"},
      {{"AWS_REGION=", "AWS_DEFAULT_REGION=us-east-1"}, "us-east-1"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    auto cfg = Load(c.env);
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->AWSRegion, c.want) << ::testing::PrintToString(c.env);
  }
}

TEST_F(ConfigTest, EmptyTokenShowsNothingInTheDump) {
  ASSERT_TRUE(Load({"DEBUG=1"}).ok());
  EXPECT_THAT(err_.str(), HasSubstr(" KubeToken: SkipTLSVerify:false "));
}

TEST_F(ConfigTest, DeprecationWarningsComeAfterTheDumpOncePerName) {
  auto cfg = Load({"DEBUG=true", "PLUGIN_PURGE=", "PURGE=1", "STABLE_REPO_URL=x", "UPGRADE=true",
                   "RECREATE_PODS=1"});
  ASSERT_TRUE(cfg.ok());
  std::string err = err_.str();
  size_t dump = err.find("Generated config:");
  size_t end = err.find('\n', dump);
  EXPECT_EQ(err.substr(end + 1),
            "Warning: ignoring deprecated 'purge' setting\n"
            "Warning: ignoring deprecated 'recreate_pods' setting\n"
            "Warning: ignoring deprecated 'upgrade' setting\n"
            "Warning: ignoring deprecated 'stable_repo_url' setting\n");
  EXPECT_EQ(cfg->Command, "");
}

TEST_F(ConfigTest, WarningsAppearWithoutDebug) {
  ASSERT_TRUE(Load({"PLUGIN_TILLER_NS=kube-system"}).ok());
  EXPECT_EQ(err_.str(), "Warning: ignoring deprecated 'tiller_ns' setting\n");
}

constexpr std::string_view kCertPem = "-----BEGIN CERTIFICATE-----\nY2VydA==\n-----END CERTIFICATE-----\n";
constexpr std::string_view kKeyPem = "-----BEGIN EC PRIVATE KEY-----\na2V5\n-----END EC PRIVATE KEY-----\n";

// The settings that may hold key material read "(redacted)" in the dump
// whatever they hold: a strict Base64 text, PEM, or Base64 as it is often
// mangled (padding dropped, a trailing blank, indented lines of 76), which the
// certificate files refuse later but which still decodes to the key.
TEST_F(ConfigTest, KeyMaterialShowsRedactedInTheDump) {
  const std::string cert = base::EncodeBase64(kCertPem);
  const std::string bothPem = std::string(kCertPem) + std::string(kKeyPem);
  const std::string both = base::EncodeBase64(bothPem);
  const std::string key = base::EncodeBase64(kKeyPem);
  std::string unpadded = base::EncodeBase64(bothPem);
  ASSERT_TRUE(unpadded.ends_with('='));
  while (unpadded.ends_with('=')) unpadded.pop_back();
  std::string indented;
  for (size_t at = 0; at < both.size(); at += 76) indented += "    " + both.substr(at, 76) + "\n";
  struct Case {
    std::string name;
    std::vector<std::string> vars;
    std::string dump;  ///< the fields as the dump shows them
  } cases[] = {
      {"a certificate and its key",
       {"REPO_CERTIFICATE=" + cert, "REPO_KEY=" + key, "REPO_CA_CERTIFICATE=" + cert},
       " RepoCertificate:(redacted) RepoKey:(redacted) RepoCACertificate:(redacted) "},
      {"a certificate holding its key", {"REPO_CERTIFICATE=" + both}, " RepoCertificate:(redacted) RepoKey: RepoCACertificate: "},
      {"a key pasted as PEM, not Base64",
       {"PLUGIN_REPO_CERTIFICATE=" + std::string(kKeyPem), "PLUGIN_REPO_CA_CERTIFICATE=" + std::string(kKeyPem)},
       " RepoCertificate:(redacted) RepoKey: RepoCACertificate:(redacted) "},
      {"a key given where the CA goes", {"REPO_CERTIFICATE=" + both, "REPO_CA_CERTIFICATE=" + key},
       " RepoCertificate:(redacted) RepoKey: RepoCACertificate:(redacted) "},
      {"padding dropped", {"REPO_CERTIFICATE=" + unpadded}, " RepoCertificate:(redacted) RepoKey: "},
      {"a trailing blank", {"REPO_CERTIFICATE=" + both + " "}, " RepoCertificate:(redacted) RepoKey: "},
      {"indented lines of 76", {"REPO_CERTIFICATE=" + indented}, " RepoCertificate:(redacted) RepoKey: "},
      {"the cluster's certificate, indented", {"KUBE_CERTIFICATE=" + indented}, " Certificate:(redacted) APIServer: "},
      {"a kubeconfig, padding dropped", {"KUBE_CONFIG=" + unpadded}, " KubeConfig:(redacted) ExtraArgs:[] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    err_ = base::StringOutput();
    std::vector<std::string> vars = c.vars;
    vars.push_back("DEBUG=true");
    ASSERT_TRUE(Load(vars).ok());
    EXPECT_THAT(err_.str(), HasSubstr(c.dump));
    for (const std::string& secret : {key, both.substr(both.size() - 40), std::string("PRIVATE KEY")})
      EXPECT_THAT(err_.str(), ::testing::Not(HasSubstr(secret)));
  }
}

TEST_F(ConfigTest, AKeyWithoutItsCertificateIsASettingsError) {
  for (const std::vector<std::string>& vars :
       {std::vector<std::string>{"REPO_KEY=a2V5"}, {"PLUGIN_REPO_KEY=a2V5", "REPO_CERTIFICATE="}}) {
    auto cfg = Load(vars);
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.status().message(),
              "repo_key is set but repo_certificate is empty: a client key needs its certificate");
    EXPECT_EQ(err_.str(), "");
  }
}

TEST_F(ConfigTest, ACertificateWithNoKeyAnywhereIsWarnedAboutOnce) {
  const std::string warning = "Warning: repo_certificate is not used: it holds no private key, and repo_key is not set\n";
  struct Case {
    std::vector<std::string> vars;
    bool warned;
  } cases[] = {
      {{"REPO_CERTIFICATE=" + base::EncodeBase64(kCertPem), "REPO_CA_CERTIFICATE=Y2E="}, true},
      {{"REPO_CERTIFICATE=" + base::EncodeBase64(kCertPem), "REPO_KEY=a2V5"}, false},
      {{"REPO_CERTIFICATE=" + base::EncodeBase64(std::string(kCertPem) + std::string(kKeyPem))}, false},
      {{"REPO_CERTIFICATE=not base64"}, false},  // its certificate file fails to decode it
      {{"REPO_CA_CERTIFICATE=Y2E="}, false},
  };
  for (const Case& c : cases) {
    err_ = base::StringOutput();
    auto cfg = Load(c.vars);
    ASSERT_TRUE(cfg.ok()) << c.vars[0];
    EXPECT_EQ(err_.str(), c.warned ? warning : "") << c.vars[0];
    EXPECT_EQ(cfg->RepoCertificateUnused(), c.warned) << c.vars[0];
  }
  ASSERT_TRUE(Load({"PLUGIN_PURGE=1", "REPO_CERTIFICATE=Y2VydA=="}).ok());
  EXPECT_THAT(err_.str(), ::testing::EndsWith("setting\n" + warning)) << "after the deprecation warnings";
}

TEST_F(ConfigTest, ReferencesAreReplacedInValuesStringValuesAndRepos) {
  auto cfg = Load({"DEBUG=true", "A=x", "VALUES=a=$A,b=${M}", "STRING_VALUES=$A", "ADD_REPOS=r=$A,s=${A}/p",
                   "CHART=$A", "VALUES_FILES=$A.yaml", "KUBE_TOKEN=$A", "NAMESPACE=$A"});
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->Values, "a=x,b=");
  EXPECT_EQ(cfg->StringValues, "x");
  EXPECT_THAT(cfg->AddRepos, ElementsAre("r=x", "s=x/p"));
  EXPECT_EQ(cfg->Chart, "$A");
  EXPECT_THAT(cfg->ValuesFiles, ElementsAre("$A.yaml"));
  EXPECT_EQ(cfg->KubeToken, "$A");
  EXPECT_EQ(cfg->Namespace, "$A");
  EXPECT_THAT(err_.str(), StartsWith("$M not present in environment, replaced with \"\"\n"
                                     "Generated config: {"));
}

// diff_color is on when unset, so its text keeps "unset" apart from a flag.
TEST_F(ConfigTest, DiffColorIsUnsetOrAFlag) {
  struct Case {
    std::vector<std::string> vars;
    std::string want;
  } cases[] = {{{}, ""}, {{"DIFF_COLOR="}, ""}, {{"PLUGIN_DIFF_COLOR=False"}, "false"}, {{"DIFF_COLOR=1"}, "true"},
               {{"DIFF_COLOR=T", "PLUGIN_DIFF_COLOR=0"}, "true"}};
  for (const auto& c : cases) {
    auto cfg = Load(c.vars);
    ASSERT_TRUE(cfg.ok()) << cfg.status().message();
    EXPECT_EQ(cfg->DiffColor, c.want) << ::testing::PrintToString(c.vars);
  }
  auto cfg = Load({"PLUGIN_DIFF_COLOR=off"});
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.status().message(),
            "env.decodeEnvironment: assigning PLUGIN_DIFF_COLOR to DiffColor: converting 'off' to type bool. "
            "details: env.parseFlag: parsing \"off\": invalid syntax");
}

TEST_F(ConfigTest, HistoryMaxTakesDigitsOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {{"10", "10"}, {"0", "0"}, {"010", "10"}, {"000", "0"}, {"", ""}, {"2147483647", "2147483647"},
               {"0002147483647", "2147483647"}};
  for (const auto& c : cases) {
    auto cfg = Load({"HISTORY_MAX=" + c.in});
    ASSERT_TRUE(cfg.ok()) << c.in << ": " << cfg.status().message();
    EXPECT_EQ(cfg->HistoryMax, c.want) << c.in;
  }
  auto message = [](const std::string& key, const std::string& text, const std::string& quoted,
                    const std::string& why) {
    return "env.decodeEnvironment: assigning " + key + " to HistoryMax: converting '" + text +
           "' to type digits. details: env.parseDigits: parsing " + quoted + ": " + why;
  };
  struct Bad {
    std::vector<std::string> vars;
    std::string message;
  } bad[] = {
      {{"HISTORY_MAX=10x"}, message("HISTORY_MAX", "10x", "\"10x\"", "invalid syntax")},
      {{"PLUGIN_HISTORY_MAX=-1", "HISTORY_MAX=5"}, message("PLUGIN_HISTORY_MAX", "-1", "\"-1\"", "invalid syntax")},
      {{"HISTORY_MAX= 5"}, message("HISTORY_MAX", " 5", "\" 5\"", "invalid syntax")},
      // an Arabic-Indic digit three is no ASCII digit
      {{"HISTORY_MAX=\xd9\xa3"}, message("HISTORY_MAX", "\xd9\xa3", "\"\xd9\xa3\"", "invalid syntax")},
      {{"HISTORY_MAX=2147483648"}, message("HISTORY_MAX", "2147483648", "\"2147483648\"", "value out of range")},
      {{"HISTORY_MAX=99999999999999999999"},
       message("HISTORY_MAX", "99999999999999999999", "\"99999999999999999999\"", "value out of range")},
  };
  for (const auto& b : bad) {
    auto cfg = Load(b.vars);
    ASSERT_FALSE(cfg.ok()) << ::testing::PrintToString(b.vars);
    EXPECT_EQ(cfg.status().message(), b.message);
  }
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ConfigTest, ExtraArgsAreShellWordsAndAnUnclosedQuoteFails) {
  auto cfg = Load({"PLUGIN_EXTRA_ARGS=--labels a=1 --description 'two words' \"$HOME\""});
  ASSERT_TRUE(cfg.ok()) << cfg.status().message();
  EXPECT_THAT(cfg->ExtraArgs, ElementsAre("--labels", "a=1", "--description", "two words", "$HOME"));
  EXPECT_THAT(Load({"EXTRA_ARGS=", "PLUGIN_EXTRA_ARGS=--x"})->ExtraArgs, IsEmpty());
  EXPECT_THAT(Load({"EXTRA_ARGS=a,b"})->ExtraArgs, ElementsAre("a,b"));

  auto bad = Load({"PLUGIN_EXTRA_ARGS=--description 'it", "EXTRA_ARGS=--ok"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(),
            "env.decodeEnvironment: assigning PLUGIN_EXTRA_ARGS to ExtraArgs: converting '--description 'it' "
            "to type words. details: env.shellWords: unclosed single quote at byte 14");
  EXPECT_EQ(Load({"EXTRA_ARGS=x\\"}).status().message(),
            "env.decodeEnvironment: assigning EXTRA_ARGS to ExtraArgs: converting 'x\\' to type words. "
            "details: env.shellWords: nothing after the backslash at byte 1");
  EXPECT_EQ(err_.str(), "");
}

// A settings error quotes the value that did not convert; the secrets that
// the other settings name show redacted in it, as in every other message,
// and the run still writes nothing.
TEST_F(ConfigTest, ASettingsErrorShowsTheSecretsRedacted) {
  struct Case {
    std::string name;
    std::vector<std::string> vars;
    std::string message;
  } cases[] = {
      {"the token in extra_args with an unclosed quote",
       {"KUBE_TOKEN=tok-SECRET", "EXTRA_ARGS=--set 'token=tok-SECRET"},
       "env.decodeEnvironment: assigning EXTRA_ARGS to ExtraArgs: converting '--set 'token=(redacted)' "
       "to type words. details: env.shellWords: unclosed single quote at byte 6"},
      {"a referenced password in extra_args",
       {"PW=pw-SECRET", "VALUES=db.password=$PW", "PLUGIN_EXTRA_ARGS=--password pw-SECRET\\"},
       "env.decodeEnvironment: assigning PLUGIN_EXTRA_ARGS to ExtraArgs: converting '--password (redacted)\\' "
       "to type words. details: env.shellWords: nothing after the backslash at byte 20"},
      {"a repository password in a flag, read before the repositories",
       {"PLUGIN_DEBUG=pw-SECRET", "ADD_REPOS=r=https://h", "REPO_R_PASSWORD=pw-SECRET", "DEBUG=true"},
       "env.decodeEnvironment: assigning PLUGIN_DEBUG to Debug: converting '(redacted)' to type bool. "
       "details: env.parseFlag: parsing \"(redacted)\": invalid syntax"},
      {"the OCI password in a digits setting", {"OCI_PASSWORD=12oci-SECRET", "HISTORY_MAX=12oci-SECRET"},
       "env.decodeEnvironment: assigning HISTORY_MAX to HistoryMax: converting '(redacted)' to type digits. "
       "details: env.parseDigits: parsing \"(redacted)\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = Load(c.vars);
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.status().message(), c.message);
  }
  EXPECT_EQ(err_.str(), "") << "a failed read writes nothing";
}

// What the marks kSecret and kKeyMaterial of the settings table promise, for
// every setting that carries one, under each of its names: the dump shows
// "(redacted)" and never the value, and a secret is redacted in a settings
// error too, which is reported before the record is made.
TEST_F(ConfigTest, EverySecretAndKeyMaterialIsRedactedUnderEachOfItsNames) {
  for (const Field<Config>& f : ConfigFields()) {
    if (!f.secret && !f.keyMaterial) continue;
    std::vector<std::string> keys = {KeyOf(f.name, f.explicitName, f.splitWords, ""),
                                     KeyOf(f.name, f.explicitName, f.splitWords, "plugin")};
    for (const Field<Config>& a : AliasFields()) {
      if (a.name != f.name) continue;
      keys.push_back(KeyOf(a.name, a.explicitName, a.splitWords, ""));
      keys.push_back(KeyOf(a.name, a.explicitName, a.splitWords, "plugin"));
    }
    for (const std::string& key : keys) {
      SCOPED_TRACE(key);
      const std::string value = "value-of-" + key;
      std::vector<std::string> vars = {"DEBUG=true", key + "=" + value};
      if (f.name == "RepoKey") vars.push_back("REPO_CERTIFICATE=Y2VydA==");  // a key needs its certificate
      err_ = base::StringOutput();
      auto cfg = Load(vars);
      ASSERT_TRUE(cfg.ok()) << cfg.status().message();
      EXPECT_THAT(err_.str(), HasSubstr(" " + std::string(f.name) + ":(redacted) "));
      EXPECT_THAT(err_.str(), Not(HasSubstr(value)));
      if (!f.secret) continue;
      vars.push_back("HISTORY_MAX=" + value);
      EXPECT_EQ(Load(vars).status().message(),
                "env.decodeEnvironment: assigning HISTORY_MAX to HistoryMax: converting '(redacted)' to type "
                "digits. details: env.parseDigits: parsing \"(redacted)\": invalid syntax");
    }
  }
}

TEST_F(ConfigTest, NewSettingsAreReadUnderTheirKeys) {
  auto cfg = Load({"CREATE_NAMESPACE=true", "PLUGIN_SKIP_CRDS=1", "WAIT_FOR_JOBS=T", "DESCRIPTION= a b ",
                   "PLUGIN_TEST_AFTER_UPGRADE=true", "IGNORE_NOT_FOUND=True", "KUBE_CONTEXT=ctx",
                   "PLUGIN_KUBE_CONFIG=apiVersion: v1"});
  ASSERT_TRUE(cfg.ok()) << cfg.status().message();
  EXPECT_TRUE(cfg->CreateNamespace);
  EXPECT_TRUE(cfg->SkipCRDs);
  EXPECT_TRUE(cfg->WaitForJobs);
  EXPECT_EQ(cfg->Description, " a b ");
  EXPECT_TRUE(cfg->TestAfterUpgrade);
  EXPECT_TRUE(cfg->IgnoreNotFound);
  EXPECT_EQ(cfg->KubeContext, "ctx");
  EXPECT_EQ(cfg->KubeConfig, "apiVersion: v1");
  auto none = Load({});
  EXPECT_FALSE(none->CreateNamespace || none->SkipCRDs || none->WaitForJobs || none->TestAfterUpgrade ||
               none->IgnoreNotFound);
  EXPECT_EQ(Load({"SKIP_CRDS=yes"}).status().message(),
            "env.decodeEnvironment: assigning PLUGIN_SKIP_CRDS to SkipCRDs: converting 'yes' to type bool. "
            "details: env.parseFlag: parsing \"yes\": invalid syntax");
}

TEST_F(ConfigTest, KubeConfigIsASecretOfTheDump) {
  const std::string kubeconfig = "apiVersion: v1\nusers:\n- name: u\n  user:\n    token: tok-9\n";
  auto cfg = Load({"DEBUG=true", "KUBE_CONFIG=" + kubeconfig});
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->KubeConfig, kubeconfig);
  EXPECT_EQ(cfg->Secrets.size(), 1u);
  EXPECT_EQ(cfg->Secrets.Redact(kubeconfig), "(redacted)");
  EXPECT_THAT(err_.str(), HasSubstr(" KubeConfig:(redacted) ExtraArgs:[] "));
  EXPECT_THAT(err_.str(), ::testing::Not(HasSubstr("tok-9")));
  EXPECT_TRUE(Load({"KUBE_CONFIG="})->Secrets.empty());
}

TEST_F(ConfigTest, SecretValuesAreRedactedInTheDumpAndTextThatIsNoMappingFailsTheRun) {
  const std::string values = "db:\n  password: pw-41\n";
  auto cfg = Load({"DEBUG=true", "PLUGIN_SECRET_VALUES=" + values, "PLUGIN_VALUES=note=pw-41"});
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->SecretValues, values);
  EXPECT_THAT(err_.str(), HasSubstr(" Values:note=(redacted) "));
  EXPECT_THAT(err_.str(), HasSubstr(" SecretValues:(redacted) "));
  EXPECT_THAT(err_.str(), Not(HasSubstr("pw-41")));

  err_ = base::StringOutput();
  base::Result<Config> bad = Load({"DEBUG=true", "SECRET_VALUES=- pw-41\n"});
  EXPECT_EQ(bad.status().message(), "secret_values is not a YAML mapping: it is a sequence");
  EXPECT_EQ(err_.str(), "") << "no dump of settings that failed";
}

// What references insert is bounded, so that a few references to a long
// value cannot fill memory with copies of it: the run fails instead.
TEST_F(ConfigTest, ReferencesMayInsertNoMoreThanAHelmCommandCouldTake) {
  const std::string value(100000, 'v');
  auto refs = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "$A";
    return s;
  };
  const size_t fit = kMaxInsertedBytes / value.size();  // 62 copies fit, the 63rd does not
  ASSERT_TRUE(Load({"A=" + value, "VALUES=" + refs(30), "STRING_VALUES=" + refs(fit - 30)}).ok());
  struct Case {
    std::vector<std::string> vars;
  } cases[] = {
      {{"VALUES=" + refs(fit + 1)}},
      {{"VALUES=" + refs(30), "STRING_VALUES=" + refs(fit - 29)}},
      {{"VALUES=" + refs(30), "ADD_REPOS=a=" + refs(fit - 30) + ",b=$A"}},
      {{"DEBUG=true", "VALUES=" + refs(60000)}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> vars = c.vars;
    vars.push_back("A=" + value);
    base::Result<Config> cfg = Load(vars);
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.status().message(),
              "references would insert more than 6291456 bytes into values, string_values and add_repos");
    EXPECT_THAT(err_.str(), Not(HasSubstr("Generated config")));
  }
}

}  // namespace
}  // namespace verdaline::env
