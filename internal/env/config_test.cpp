#include "internal/env/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  base::Result<Config> load(const std::vector<std::string>& vars) {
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
  auto cfg = load({});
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
    auto cfg = load(c.vars);
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->Command, c.command) << ::testing::PrintToString(c.vars);
  }
}

TEST_F(ConfigTest, OlderNamesOnlyCountWhereCurrentNamesAreAbsent) {
  auto cfg = load({"WAIT=true", "WAIT_FOR_UPGRADE=false", "API_SERVER=old", "KUBE_API_SERVER=new",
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
  EXPECT_TRUE(load({"WAIT=true"})->Wait);
}

TEST_F(ConfigTest, ExplicitNamesFallBackToThePlainKey) {
  auto cfg = load({"SKIP_TLS_VERIFY=true", "DRONE_BUILD_EVENT=push", "PLUGIN_KUBE_TOKEN=t"});
  ASSERT_TRUE(cfg.ok());
  EXPECT_TRUE(cfg->SkipTLSVerify);
  EXPECT_EQ(cfg->DroneEvent, "push");
  EXPECT_EQ(cfg->KubeToken, "t");
}

TEST_F(ConfigTest, FlagConversion) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    auto cfg = load({std::string("DEBUG=") + t});
    ASSERT_TRUE(cfg.ok()) << t;
    EXPECT_TRUE(cfg->Debug) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto cfg = load({std::string("PLUGIN_DRY_RUN=") + f});
    ASSERT_TRUE(cfg.ok()) << f;
    EXPECT_FALSE(cfg->DryRun) << f;
  }
  for (const char* bad : {"", " true", "yes", "tRUE", "true\n"}) {
    EXPECT_FALSE(load({std::string("DEBUG=") + bad}).ok()) << bad;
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
    auto cfg = load(c.vars);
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
    auto cfg = load({"PLUGIN_VALUES_FILES=" + c.text});
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->ValuesFiles, c.want) << c.text;
  }
}

TEST_F(ConfigTest, AllDigitTimeoutGetsSeconds) {
  struct Case {
    std::string in, want;
  } cases[] = {{"300", "300s"}, {"0", "0s"}, {"5m", "5m"}, {"300 ", "300 "}, {"", ""}, {"-1", "-1"}};
  for (const auto& c : cases) EXPECT_EQ(load({"TIMEOUT=" + c.in})->Timeout, c.want) << c.in;
}

TEST_F(ConfigTest, DumpShowsEveryFieldWithTheTokenRedacted) {
  auto cfg = load({"DEBUG=true", "MODE=upgrade", "DRONE_BUILD_EVENT=push", "KUBE_TOKEN=s3cret",
                   "VALUES_FILES=a,b", "TIMEOUT=60"});
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->KubeToken, "s3cret");
  const std::string& err = err_.str();
  EXPECT_THAT(err, StartsWith("Generated config: {Command:upgrade DroneEvent:push "
                              "UpdateDependencies:false DependenciesAction: AddRepos:[] "
                              "RepoCertificate: RepoCACertificate: Debug:true Values: "
                              "StringValues: ValuesFiles:[a b] Namespace: KubeToken:(redacted) "
                              "SkipTLSVerify:false Certificate: APIServer: ServiceAccount: "
                              "ChartVersion: DryRun:false Wait:false ReuseValues:false "
                              "KeepHistory:false Timeout:60s Chart: Release: Force:false "
                              "AtomicUpgrade:false CleanupOnFail:false LintStrictly:false Stdout:0x"));
  EXPECT_THAT(err, HasSubstr(" Stderr:0x"));
  EXPECT_THAT(err, ::testing::EndsWith("}\n"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("s3cret")));
}

TEST_F(ConfigTest, EmptyTokenShowsNothingInTheDump) {
  ASSERT_TRUE(load({"DEBUG=1"}).ok());
  EXPECT_THAT(err_.str(), HasSubstr(" KubeToken: SkipTLSVerify:false "));
}

TEST_F(ConfigTest, DeprecationWarningsComeAfterTheDumpOncePerName) {
  auto cfg = load({"DEBUG=true", "PLUGIN_PURGE=", "PURGE=1", "STABLE_REPO_URL=x", "UPGRADE=true",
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
  ASSERT_TRUE(load({"PLUGIN_TILLER_NS=kube-system"}).ok());
  EXPECT_EQ(err_.str(), "Warning: ignoring deprecated 'tiller_ns' setting\n");
}

TEST_F(ConfigTest, ReferencesAreReplacedInValuesStringValuesAndRepos) {
  auto cfg = load({"DEBUG=true", "A=x", "VALUES=a=$A,b=${M}", "STRING_VALUES=$A", "ADD_REPOS=r=$A,s=${A}/p",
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
  ASSERT_TRUE(load({"A=" + value, "VALUES=" + refs(30), "STRING_VALUES=" + refs(fit - 30)}).ok());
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
    base::Result<Config> cfg = load(vars);
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.status().message(),
              "references would insert more than 6291456 bytes into values, string_values and add_repos");
    EXPECT_THAT(err_.str(), Not(HasSubstr("Generated config")));
  }
}

}  // namespace
}  // namespace verdaline::env
