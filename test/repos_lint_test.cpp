// Chart repositories, their certificate files, and lint mode, through the
// built plugin.
#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

using Argv = std::vector<std::string>;

class ReposLintTest : public PluginTest {
 protected:
  // Mode and chart are appended after the caller's entries, so the tests of a missing chart go
  // through With() instead.
  Options Lint(std::vector<std::string> extra = {}) {
    extra.push_back(Env("MODE", "lint"));
    extra.push_back(Env("CHART", "./chart"));
    return With(std::move(extra));
  }
  std::vector<std::string> TmpFiles() const { return ListDir(sb_->Tmp()); }
};

TEST_F(ReposLintTest, LintNeedsNoClusterAndWritesNoKubeconfig) {
  // With rootFiles emptied, the run places nothing in the root folder beforehand, so a .kube found
  // there would be the plugin's work.
  Options o = Lint();
  o.rootFiles.clear();
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_FALSE(sb_->RootFile(".kube").exists);
  // Without CHART the step already fails while it is prepared.
  Outcome noChart = Run(With({Env("MODE", "lint")}));
  EXPECT_EQ(noChart.err, "while preparing *run.Lint step: chart is required\n");
  EXPECT_EQ(noChart.exitStatus, 1);
}

TEST_F(ReposLintTest, RepoSpecsSplitAtTheFirstEquals) {
  Outcome r = Run(Lint({Env("ADD_REPOS", "q=https://x/?a=1&b==2,=https://anon,empty=")}));
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("repo", "add", "q", "https://x/?a=1&b==2"),
                                   ElementsAre("repo", "add", "", "https://anon"),
                                   ElementsAre("repo", "add", "empty", ""), ElementsAre("lint", "./chart")));
}

// All steps are prepared before the first one runs, so a bad second entry keeps even the good
// repository from reaching helm. "nothing" has no equals sign; the doubled comma makes an empty
// entry, which has an error of its own. Each of the two cases leaves one CA file in the shared
// folder, hence two at the end.
TEST_F(ReposLintTest, BadSpecsFailBeforeAnyFileOrHelm) {
  struct Case {
    std::string repos, err;
  } cases[] = {
      {"a=b,nothing", "while preparing *run.AddRepo step: bad repo spec 'nothing'\n"},
      {"a=b,,c=d", "while preparing *run.AddRepo step: repo is required\n"},
  };
  for (const auto& c : cases) {
    Options o = Lint({Env("ADD_REPOS", c.repos), Env("REPO_CA_CERTIFICATE", "Q0E=")});
    Outcome r = Run(o);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.calls.empty());
  }
  // Only the first, good, repository wrote its file.
  EXPECT_THAT(TmpFiles(), SizeIs(2));
}

// One of the three variables carries the PLUGIN_ prefix, so both spellings have to work side by
// side in one run.
TEST_F(ReposLintTest, EachRepositoryPassesFilesOfItsOwn) {
  Outcome r = Run(Lint({Env("ADD_REPOS", "one=https://1,two=https://2"),
                        Env("REPO_CERTIFICATE", "Y2xpZW50LWNlcnQ="), Env("REPO_KEY", "Y2xpZW50LWtleQ=="),
                        Env("PLUGIN_REPO_CA_CERTIFICATE", "Y2EtY2VydA==")}));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // Two repo add calls, then lint. ASSERT ends the test here because the loop below indexes into
  // the calls.
  ASSERT_THAT(r.calls, SizeIs(3));
  std::vector<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    const Argv& a = r.calls[i].args;
    // repo, add, three flags with a path each, name and URL: 2 + 6 + 2 = 10, which puts the name
    // at index 8.
    ASSERT_THAT(a, SizeIs(10));
    EXPECT_EQ(a[2], "--cert-file");
    EXPECT_EQ(a[4], "--key-file");
    EXPECT_EQ(a[6], "--ca-file");
    // The seven stars are literal characters of the file name, escaped for the regex, and nine
    // digits follow them.
    EXPECT_THAT(a[3], MatchesRegex(sb_->Tmp() + "/repo\\*\\*\\*\\*\\*\\*\\*[0-9]{9}\\.cert"));
    EXPECT_THAT(a[5], MatchesRegex(sb_->Tmp() + "/repo\\*\\*\\*\\*\\*\\*\\*[0-9]{9}\\.key"));
    EXPECT_THAT(a[7], MatchesRegex(sb_->Tmp() + "/repo\\*\\*\\*\\*\\*\\*\\*[0-9]{9}\\.ca\\.cert"));
    // The plugin leaves its files behind, so they can still be read after the run by the paths
    // helm was given.
    FileSnapshot cert = Inspect(a[3]), key = Inspect(a[5]), ca = Inspect(a[7]);
    EXPECT_EQ(cert.content, "client-cert");
    EXPECT_EQ(key.content, "client-key");
    EXPECT_EQ(ca.content, "ca-cert");
    EXPECT_EQ(cert.mode, 0600u);
    EXPECT_EQ(key.mode, 0600u);
    EXPECT_EQ(ca.mode, 0600u);
    seen.insert(seen.end(), {a[3], a[5], a[7]});
  }
  EXPECT_EQ(r.calls[0].args[8], "one");
  EXPECT_EQ(r.calls[1].args[8], "two");
  // std::unique only finds equal neighbours, so the paths are sorted first; it returns the end if
  // all six differ.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "every step writes files of its own";
  EXPECT_THAT(TmpFiles(), SizeIs(6));
}

TEST_F(ReposLintTest, CaOnlyPassesOnlyTheCaFile) {
  Outcome r = Run(Lint({Env("ADD_REPOS", "r=https://r"), Env("REPO_CA_CERTIFICATE", "Y2E=")}));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const Argv& a = r.calls[0].args;
  // Unset certificate and key add no flags: repo, add, --ca-file, its path, name and URL make 6.
  ASSERT_THAT(a, SizeIs(6));
  EXPECT_EQ(a[2], "--ca-file");
  EXPECT_THAT(a[3], ::testing::EndsWith(".ca.cert"));
  EXPECT_EQ(Inspect(a[3]).content, "ca");
}

TEST_F(ReposLintTest, LineBrokenBase64Decodes) {
  // Line breaks of both kinds are skipped, between groups of four and at the end; what remains is
  // Y2xpZW50LWNlcnQ=.
  Outcome r = Run(Lint({Env("ADD_REPOS", "r=https://r"), Env("REPO_CA_CERTIFICATE", "Y2xp\r\nZW50\nLWNl\r\ncnQ=\r\n")}));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(Inspect(r.calls[0].args[3]).content, "client-cert");
}

TEST_F(ReposLintTest, UndecodableCertificateLeavesOneEmptyFile) {
  struct Case {
    std::string cert, err;
  } cases[] = {
      {"Y2xpZW5", "failed to base64-decode certificate string: illegal base64 data at input byte 4"},
      {"Y2x!ZW50", "failed to base64-decode certificate string: illegal base64 data at input byte 3"},
  };
  // Seven characters hold one full group, Y2xp, so the first error points at byte 4, where the
  // short group starts; the "!" is reported at its own index, 3.
  for (const auto& c : cases) {
    // A sandbox per case keeps the expected count at one file. These options do not come from
    // With(), so TMPDIR is set by hand.
    Sandbox fresh;
    Options o;
    o.env = {Env("MODE", "lint"), Env("CHART", "./chart"), Env("ADD_REPOS", "r=https://r"),
             Env("REPO_CERTIFICATE", c.cert), Env("REPO_CA_CERTIFICATE", "Y2E="), Env("TMPDIR", fresh.Tmp())};
    Outcome r = fresh.Run(o);
    EXPECT_EQ(r.err, "while preparing *run.AddRepo step: " + c.err + "\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.calls.empty());
    std::vector<std::string> left = ListDir(fresh.Tmp());
    // The file is created before its text is decoded, so a failure leaves it empty and the CA file
    // is never begun. A name ending in .ca.cert also ends in .cert, hence the second suffix check.
    ASSERT_THAT(left, SizeIs(1));
    EXPECT_THAT(left[0], ::testing::EndsWith(".cert"));
    EXPECT_THAT(left[0], ::testing::Not(::testing::EndsWith(".ca.cert")));
    EXPECT_EQ(Inspect(fresh.Tmp() + "/" + left[0]).content, "");
  }
}

TEST_F(ReposLintTest, MissingTmpdirFailsToCreateTheFile) {
  Options o = Lint({Env("ADD_REPOS", "r=https://r"), Env("REPO_CERTIFICATE", "Y2E="), Env("REPO_KEY", "a2V5")});
  SetEnv(o, "TMPDIR", sb_->Tmp() + "/missing");
  Outcome r = Run(o);
  // Only the two ends of the message are compared, since the digits in the file name change from
  // run to run.
  EXPECT_THAT(r.err, ::testing::StartsWith("while preparing *run.AddRepo step: failed to create certificate file: open " +
                                           sb_->Tmp() + "/missing/repo*******"));
  EXPECT_THAT(r.err, ::testing::EndsWith(": no such file or directory\n"));
  EXPECT_EQ(r.exitStatus, 1);
}

TEST_F(ReposLintTest, DependencyUpdateBeforeLint) {
  Outcome r = Run(Lint({Env("ADD_REPOS", "a=https://a,b=https://b"), Env("UPDATE_DEPENDENCIES", "true"),
                        Env("DEPENDENCIES_ACTION", "")}));
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("repo", "add", "a", "https://a"),
                                   ElementsAre("repo", "add", "b", "https://b"),
                                   ElementsAre("dependency", "update", "./chart"), ElementsAre("lint", "./chart")));
  // Both "true" and "1" switch the update on. It is prepared before lint, so it is the step that
  // reports the missing chart.
  Outcome noChart = Run(With({Env("MODE", "lint"), Env("UPDATE_DEPENDENCIES", "1")}));
  EXPECT_EQ(noChart.err, "while preparing *run.DepUpdate step: chart is required\n");
  EXPECT_EQ(noChart.exitStatus, 1);
}

TEST_F(ReposLintTest, DependencyActionIsNotListedInLint) {
  // In lint mode the action alone adds no dependency call; it takes UPDATE_DEPENDENCIES to get
  // one.
  Outcome r = Run(Lint({Env("DEPENDENCIES_ACTION", "build")}));
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("lint", "./chart")));
}

TEST_F(ReposLintTest, FailingRepoAddStopsTheRun) {
  Options o = Lint({Env("ADD_REPOS", "a=https://a,b=https://b")});
  // The failure of the first add ends the run, so neither b nor lint is reached. Helm's own error
  // text comes first and the plugin's line follows it.
  o.helm = {{.when = "repo add a", .exitCode = 1, .err = "Error: looks like \"https://a\" is not a valid chart repository\n"}};
  Outcome r = Run(o);
  EXPECT_EQ(r.err,
            "Error: looks like \"https://a\" is not a valid chart repository\n"
            "while executing *run.AddRepo step: exit status 1\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(Args(r), ElementsAre(ElementsAre("repo", "add", "a", "https://a")));
}

}  // namespace
}  // namespace verdaline::sandbox
