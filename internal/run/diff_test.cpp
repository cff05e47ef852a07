// The diff step's two helm commands, and how it reads helm's answers.
#include "internal/run/diff.h"

#include <string>
#include <vector>

#include "internal/base/base64.h"
#include "internal/env/fields.h"
#include "internal/run/step_test_fixture.h"
#include "internal/run/upgrade.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using DiffStepTest = HelmStepTest;

// Wait, AtomicUpgrade, DryRun, CreateNamespace, Timeout and Description are set as well, and the
// exact match below proves that none of them reaches the dry run.
TEST_F(DiffStepTest, DryRunTakesEveryOptionThatShapesTheManifest) {
  cfg_.Namespace = "prod";
  cfg_.Chart = "repo/chart";
  cfg_.Release = "rel";
  cfg_.ChartVersion = "1.2.3";
  cfg_.ReuseValues = cfg_.Wait = cfg_.AtomicUpgrade = cfg_.DryRun = cfg_.CreateNamespace = true;
  cfg_.Timeout = "5m";
  cfg_.Values = "a=1";
  cfg_.StringValues = "b=2";
  cfg_.ValuesFiles = {"one.yaml"};
  cfg_.Description = "not shaping";
  cfg_.ExtraArgs = {"--set-json", "c={\"d\":1}"};
  (void)Prepared(*NewDiff(cfg_));
  ASSERT_EQ(calls_.size(), 2u) << "no version asked, whatever the upgrade flags";
  EXPECT_THAT(calls_[0], ElementsAre("--namespace", "prod", "get", "manifest", "rel"));
  EXPECT_THAT(calls_[1], ElementsAre("--namespace", "prod", "upgrade", "--install", "--dry-run=server", "--output",
                                     "json", "--version", "1.2.3", "--reuse-values", "--set", "a=1", "--set-string",
                                     "b=2", "--values", "one.yaml", "--set-json", "c={\"d\":1}", "rel",
                                     "repo/chart"));
}

// helm says it is Helm 4 when asked, so that the upgrade takes every option.
class DryRunAgainstUpgradeTest : public HelmStepTest {
 protected:
  void SetUp() override {
    HelmStepTest::SetUp();
    command = [this](const std::string&, Args args) {
      calls_.push_back(args);
      if (args[0] == "version") return NewExecCmd("/bin/sh", {"-c", "printf v4.1.4"});
      return NewExecCmd("/bin/true", std::move(args));
    };
    cfg_.Chart = "c";
    cfg_.Release = "r";
  }
  /// The upgrade's arguments after "upgrade --install", files as FILE.
  Args Upgraded(const env::Config& cfg) {
    return after({"upgrade", "--install"}, Prepared(*NewUpgrade(cfg)));
  }
  /// The dry run's arguments after its own five, files as FILE.
  Args DryRun(const env::Config& cfg) {
    return after({"upgrade", "--install", "--dry-run=server", "--output", "json"}, Prepared(*NewDiff(cfg)));
  }

 private:
  static Args after(const Args& own, const Args& args) {
    size_t n = std::min(own.size(), args.size());
    EXPECT_EQ(Args(args.begin(), args.begin() + n), own);
    return filesMasked(Args(args.begin() + n, args.end()));
  }
  // Each step writes files of its own, under names of their own.
  static Args filesMasked(Args args) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      bool file = args[i] == "--cert-file" || args[i] == "--key-file" || args[i] == "--ca-file" ||
                  args[i] == "--keyring" ||
                  (args[i] == "--values" && args[i + 1].find("secret-values-") != std::string::npos);
      if (file) args[i + 1] = "FILE";
    }
    return args;
  }
};

// The dry run and the upgrade are built by one function: each setting marked
// kShapesManifest gives the dry run exactly the options it gives the upgrade,
// and every other setting gives the dry run nothing.
TEST_F(DryRunAgainstUpgradeTest, EachSettingThatShapesTheManifestGivesBothTheSameOptions) {
  struct Case {
    std::string_view field;
    void (*set)(env::Config&);
  } cases[] = {
      {"ChartVersion", [](env::Config& c) { c.ChartVersion = "1.2.3"; }},
      {"DryRun", [](env::Config& c) { c.DryRun = true; }},
      {"Wait", [](env::Config& c) { c.Wait = true; }},
      {"ReuseValues", [](env::Config& c) { c.ReuseValues = true; }},
      {"Timeout", [](env::Config& c) { c.Timeout = "5m"; }},
      {"Force", [](env::Config& c) { c.Force = true; }},
      {"AtomicUpgrade", [](env::Config& c) { c.AtomicUpgrade = true; }},
      {"CleanupOnFail", [](env::Config& c) { c.CleanupOnFail = true; }},
      {"Values", [](env::Config& c) { c.Values = "a=1"; }},
      {"StringValues", [](env::Config& c) { c.StringValues = "b=2"; }},
      {"ValuesFiles", [](env::Config& c) { c.ValuesFiles = {"one.yaml", "two.yaml"}; }},
      {"SecretValues", [](env::Config& c) { c.SecretValues = "db: {password: pw}\n"; }},
      {"RepoCertificate",
       [](env::Config& c) {
         c.RepoCertificate = base::EncodeBase64("cert");
         c.RepoKey = base::EncodeBase64("key");
       }},
      {"RepoCACertificate", [](env::Config& c) { c.RepoCACertificate = base::EncodeBase64("ca"); }},
      {"CreateNamespace", [](env::Config& c) { c.CreateNamespace = true; }},
      {"HistoryMax", [](env::Config& c) { c.HistoryMax = "3"; }},
      {"SkipCRDs", [](env::Config& c) { c.SkipCRDs = true; }},
      {"WaitForJobs", [](env::Config& c) { c.WaitForJobs = true; }},
      {"Description", [](env::Config& c) { c.Description = "d"; }},
      // A strategy alone passes nothing: it changes how wait_for_upgrade waits.
      {"WaitStrategy", [](env::Config& c) { c.Wait = true; c.WaitStrategy = "hookOnly"; }},
      {"ServerSide", [](env::Config& c) { c.ServerSide = "auto"; }},
      {"ForceConflicts", [](env::Config& c) { c.ForceConflicts = true; }},
      {"ExtraArgs", [](env::Config& c) { c.ExtraArgs = {"--set-json", "x={\"y\":1}"}; }},
      {"Release", [](env::Config& c) { c.Release = "other"; }},
      {"Chart", [](env::Config& c) { c.Chart = "repo/other"; }},
      // helm says it is Helm 4, so both pass the plugin that runs the executable.
      {"PostRenderer", [](env::Config& c) { c.PostRenderer = "pr.sh"; }},
      {"PostRendererArgs",
       [](env::Config& c) {
         c.PostRenderer = "pr.sh";
         c.PostRendererArgs = {"--label", "x"};
       }},
      {"TakeOwnership", [](env::Config& c) { c.TakeOwnership = true; }},
      {"ResetThenReuseValues", [](env::Config& c) { c.ResetThenReuseValues = true; }},
      {"Labels", [](env::Config& c) { c.Labels = {"team=web"}; }},
      {"Verify", [](env::Config& c) { c.Verify = true; }},
      {"Keyring",
       [](env::Config& c) {
         c.Verify = true;
         c.Keyring = base::EncodeBase64("\x99\x01\x0dkey");
       }},
      {"OCIPlainHTTP", [](env::Config& c) { c.OCIPlainHTTP = true; }},
  };
  ScopedWorkDir work;
  work.Write("pr.sh", "#!/bin/sh\ncat\n", 0755);
  const Args upgradeBefore = Upgraded(cfg_);
  const Args dryRunBefore = DryRun(cfg_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const env::Field<env::Config>* field = nullptr;
    for (const env::Field<env::Config>& f : env::ConfigFields()) {
      if (f.name == c.field) field = &f;
    }
    ASSERT_NE(field, nullptr);
    env::Config cfg = cfg_;
    c.set(cfg);
    calls_.clear();
    Args upgrade = Upgraded(cfg);
    calls_.clear();
    Args dryRun = DryRun(cfg);
    EXPECT_NE(upgrade, upgradeBefore) << "the setting gives the upgrade an option";
    if (field->shapesManifest) {
      EXPECT_EQ(dryRun, upgrade);
    } else {
      EXPECT_EQ(dryRun, dryRunBefore);
    }
  }
  for (const env::Field<env::Config>& f : env::ConfigFields()) {
    if (!f.shapesManifest) continue;
    bool tested = std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return c.field == f.name; });
    EXPECT_TRUE(tested) << f.name << " shapes the manifest, but has no case here";
  }
}

// Each setting is left out in turn while the other is present, so each message can come only from
// its own check.
TEST_F(DiffStepTest, NeedsChartAndRelease) {
  cfg_.Release = "rel";
  EXPECT_EQ(Failure(*NewDiff(cfg_)), "chart is required");
  cfg_.Chart = "c";
  cfg_.Release.clear();
  EXPECT_EQ(Failure(*NewDiff(cfg_)), "release is required");
}

// helm is a shell script here: it answers `get` with `get` and anything else with `upgrade`.
class DiffAnswersTest : public HelmStepTest {
 protected:
  // Takes the step through Prepare and Execute with real child processes, so exit statuses and
  // error text arrive as they would from helm. The exit status is checked after failures too,
  // where it must stay 0.
  base::Status Run(const std::string& get, const std::string& upgrade, int exitStatus = 0) {
    command = [this, get, upgrade](const std::string&, Args args) {
      calls_.push_back(args);
      // The first argument is the subcommand only while no global flags are set; a namespace here
      // would put "--namespace" first and send both commands to the `upgrade` script.
      const std::string& script = args[0] == "get" ? get : upgrade;
      return NewExecCmd("/bin/sh", {"-c", script});
    };
    cfg_.Chart = "c";
    cfg_.Release = "rel";
    cfg_.DiffExitCode = true;
    cfg_.DiffColor = "false";
    std::unique_ptr<Diff> step = NewDiff(cfg_);
    EXPECT_TRUE(step->Prepare().ok());
    base::Status s = step->Execute();
    EXPECT_EQ(step->ExitStatus(), exitStatus);
    return s;
  }
};

TEST_F(DiffAnswersTest, AMissingReleaseIsEmptyAndOtherFailuresFail) {
  // printf's %s leaves the \n as two characters, as JSON needs; decoding the JSON turns them into
  // line breaks.
  const std::string release = R"(printf '%s' '{"name":"rel","manifest":"kind: A\nmetadata: {name: x}\n"}')";
  // The deployed side is empty and the upgrade holds one resource, so the report counts 1 to add
  // and the exit status is 2.
  EXPECT_TRUE(Run("echo 'Error: release: not found' >&2; exit 1", release, 2).ok());
  EXPECT_EQ(out_.str(), "A x (): added\n1 to add, 0 to change, 0 to remove\n");
  EXPECT_EQ(err_.str(), "") << "the expected complaint is not shown";

  // The same exit status 1 without the "not found" text is a real failure, and helm's words are
  // shown.
  base::Status s = Run("echo 'Error: Kubernetes cluster unreachable' >&2; exit 1", release);
  EXPECT_EQ(s.message(), "while reading the deployed manifest: exit status 1");
  EXPECT_THAT(err_.str(), HasSubstr("Error: Kubernetes cluster unreachable"));

  s = Run("printf 'kind: A\\nmetadata: {name: x}\\n'", "echo 'Error: UPGRADE FAILED' >&2; exit 1");
  EXPECT_EQ(s.message(), "while rendering the upgrade: exit status 1");
  // `true` succeeds and prints nothing, which gives an empty deployed manifest. The dry run also
  // exits 0, but its output is no JSON; the message must not repeat that output, which could hold
  // secrets.
  s = Run("true", "echo 'not json: top-secret'");
  EXPECT_EQ(s.message(), "while rendering the upgrade: helm printed no release");
}

// The deployed manifest ends with a newline and the upgrade's does not. They still compare as
// equal, and the exit status stays 0 although DiffExitCode is on.
TEST_F(DiffAnswersTest, TheSameManifestIsNoChangeAndExitsZero) {
  EXPECT_TRUE(
      Run("printf 'kind: A\\nmetadata: {name: x}\\n'", R"(printf '%s' '{"name":"r","manifest":"kind: A\nmetadata: {name: x}"}')")
          .ok());
  EXPECT_EQ(out_.str(), "no changes\n");
}

// A reference may put a secret into a ConfigMap or an env var, where no
// masking of Secrets reaches: the report shows it redacted on both sides,
// and so does helm's complaint, with or without secret_values.
TEST_F(DiffAnswersTest, TheRunsSecretsAreRedactedInTheReportAndInHelmsComplaints) {
  cfg_.Secrets.Add("old-Pa55word");
  cfg_.Secrets.AddWithForms("new-Pa55word");
  const std::string deployed = "printf 'kind: ConfigMap\\nmetadata: {name: old-Pa55word}\\ndata: {url: \"db://u:old-Pa55word@h\"}\\n'";
  const std::string upgrade =
      R"(printf '%s' '{"name":"r","manifest":"kind: ConfigMap\nmetadata: {name: old-Pa55word}\n)"
      R"(data: {url: \"db://u:new-Pa55word@h\", b64: bmV3LVBhNTV3b3Jk}\n"}'; echo 'warning: new-Pa55word' >&2)";
  EXPECT_TRUE(Run(deployed, upgrade, 2).ok());
  for (const char* line : {"ConfigMap (redacted) (): changed\n", "\n   name: (redacted)\n",
                           "\n-  url: \"db://u:(redacted)@h\"\n", "\n+  url: \"db://u:(redacted)@h\"\n",
                           "\n+  b64: (redacted)\n"}) {
    EXPECT_THAT(out_.str(), HasSubstr(line));
  }
  EXPECT_THAT(out_.str(), ::testing::Not(HasSubstr("Pa55word")));
  EXPECT_EQ(err_.str(), "warning: (redacted)\n");
}

}  // namespace
}  // namespace verdaline::run
