// The upgrade's newer options with each major version's answer: the
// post-renderer by path for Helm 3 and as a plugin for Helm 4, the rest the
// same for both, each after every older option and before extra_args.
#include "internal/run/upgradefiles.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/base/base64.h"
#include "internal/base/file.h"
#include "internal/files/postrendererplugin.h"
#include "internal/run/diff.h"
#include "internal/run/step_test_fixture.h"
#include "internal/run/upgrade.h"
#include "internal/sys/privatedir.h"

namespace verdaline::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

/// helm answers the version question with `version_`, in a working directory
/// that holds an executable post-renderer and a keyring.
class UpgradeFilesTest : public VersionedHelmTest {
 protected:
  void SetUp() override {
    VersionedHelmTest::SetUp();
    cfg_.Chart = "c";
    cfg_.Release = "r";
    work_.Write("pr.sh", "#!/bin/sh\ncat\n", 0755);
    work_.Write("pubring.gpg", "\x99\x01keys");
    work_.Write("notes.txt", "not a program", 0644);
  }
  void TearDown() override {
    HelmStepTest::TearDown();
    sys::RemovePrivateDir();
  }
  /// The upgrade's arguments between "--install" and the release.
  Args Options(const env::Config& cfg) {
    Args args = Prepared(*NewUpgrade(cfg));
    EXPECT_GE(args.size(), 4u);
    if (args.size() < 4) return {};
    return Args(args.begin() + 2, args.end() - 2);
  }

  ScopedWorkDir work_;
};

TEST_F(UpgradeFilesTest, EachMajorGetsTheOptionsInPlace) {
  struct Case {
    const char* what;
    void (*set)(env::Config&);
    Args helm3, helm4;  ///< between "--install" and the release; "WORK" is the working directory
  } cases[] = {
      {"post_renderer", [](env::Config& c) { c.PostRenderer = "pr.sh"; },
       {"--post-renderer", "WORK/pr.sh"}, {"--post-renderer", "verdaline-post-renderer"}},
      {"post_renderer_args, one argument each",
       [](env::Config& c) {
         c.PostRenderer = "./pr.sh";
         c.PostRendererArgs = {"--debug", "", "a b"};
       },
       {"--post-renderer", "WORK/pr.sh", "--post-renderer-args=--debug", "--post-renderer-args=",
        "--post-renderer-args=a b"},
       {"--post-renderer", "verdaline-post-renderer", "--post-renderer-args=--debug", "--post-renderer-args=",
        "--post-renderer-args=a b"}},
      {"take_ownership", [](env::Config& c) { c.TakeOwnership = true; }, {"--take-ownership"}, {"--take-ownership"}},
      {"reset_then_reuse_values", [](env::Config& c) { c.ResetThenReuseValues = true; },
       {"--reset-then-reuse-values"}, {"--reset-then-reuse-values"}},
      {"labels", [](env::Config& c) { c.Labels = {"team=web", "tier=front"}; },
       {"--labels", "team=web", "--labels", "tier=front"}, {"--labels", "team=web", "--labels", "tier=front"}},
      {"verify alone", [](env::Config& c) { c.Verify = true; }, {"--verify"}, {"--verify"}},
      {"verify with a keyring file",
       [](env::Config& c) {
         c.Verify = true;
         c.Keyring = "pubring.gpg";
       },
       {"--verify", "--keyring", "WORK/pubring.gpg"}, {"--verify", "--keyring", "WORK/pubring.gpg"}},
      {"oci_plain_http", [](env::Config& c) { c.OCIPlainHTTP = true; }, {"--plain-http"}, {"--plain-http"}},
      {"every one after the older options, before extra_args",
       [](env::Config& c) {
         c.OCIPlainHTTP = c.Verify = c.ResetThenReuseValues = c.TakeOwnership = c.ForceConflicts = true;
         c.Labels = {"a=b"};
         c.Description = "d";
         c.PostRenderer = "pr.sh";
         c.ExtraArgs = {"--render-subchart-notes"};
       },
       {},
       {"--description", "d", "--force-conflicts", "--post-renderer", "verdaline-post-renderer",
        "--take-ownership", "--reset-then-reuse-values", "--labels", "a=b", "--verify", "--plain-http",
        "--render-subchart-notes"}},
  };
  for (const Case& c : cases) {
    for (int major : {3, 4}) {
      SCOPED_TRACE(std::string(c.what) + ", Helm " + std::to_string(major));
      if (major == 3 && c.helm3.empty()) continue;  // force_conflicts is Helm 4's
      version_ = major == 3 ? "v3.17.3" : "v4.1.4";
      env::Config cfg = cfg_;
      c.set(cfg);
      calls_.clear();
      Args want = major == 3 ? c.helm3 : c.helm4;
      for (std::string& arg : want) {
        if (arg.starts_with("WORK/")) arg = work_.Path() + arg.substr(4);
      }
      EXPECT_EQ(Options(cfg), want);
    }
  }
}

TEST_F(UpgradeFilesTest, Helm4RunsThePostRendererThroughAPluginFirstInHelmsPluginFolders) {
  base::ScopedEnv env({"HOME=" + work_.Path(), "HELM_PLUGINS=/users/plugins", "TMPDIR=" + work_.Path()});
  cfg_.PostRenderer = "pr.sh";
  (void)Options(cfg_);
  ASSERT_EQ(calls_.size(), 2u) << "the version is asked once";
  const std::string plugins = *sys::PrivateDir() + "/plugins";
  EXPECT_EQ(std::string(std::getenv("HELM_PLUGINS")), plugins + ":/users/plugins");
  base::Result<std::string> manifest = base::ReadFile(plugins + "/verdaline-post-renderer/plugin.yaml");
  ASSERT_TRUE(manifest.ok()) << manifest.status().message();
  EXPECT_EQ(*manifest, *files::PostRendererManifest(work_.Path() + "/pr.sh"));
}

TEST_F(UpgradeFilesTest, Helm3WritesNoPluginAndLeavesHelmsPluginFoldersAlone) {
  base::ScopedEnv env({"HOME=" + work_.Path(), "HELM_PLUGINS=/users/plugins", "TMPDIR=" + work_.Path()});
  version_ = "v3.17.3";
  cfg_.PostRenderer = "pr.sh";
  EXPECT_THAT(Options(cfg_), ElementsAre("--post-renderer", work_.Path() + "/pr.sh"));
  EXPECT_STREQ(std::getenv("HELM_PLUGINS"), "/users/plugins");
}

TEST_F(UpgradeFilesTest, AKeyringInBase64GoesToAPrivateFile) {
  cfg_.Verify = true;
  cfg_.Keyring = base::EncodeBase64("\x99\x01keys");
  Args options = Options(cfg_);
  ASSERT_EQ(options.size(), 3u);
  EXPECT_THAT(options[2], StartsWith(*sys::PrivateDir() + "/keyring-"));
  EXPECT_EQ(*base::ReadFile(options[2]), "\x99\x01keys");
}

TEST_F(UpgradeFilesTest, APostRendererThatIsNoExecutableOfTheWorkspaceFailsBeforeHelmRuns) {
  struct Case {
    std::string path, error;
  } cases[] = {
      {"notes.txt", "post_renderer 'notes.txt' is not executable"},
      {"missing.sh", "post_renderer 'missing.sh': no such file or directory"},
      {"/bin/sh", "post_renderer '/bin/sh' is outside the working directory WORK"},
  };
  for (Case c : cases) {
    if (size_t at = c.error.find("WORK"); at != std::string::npos) c.error.replace(at, 4, work_.Path());
    env::Config cfg = cfg_;
    cfg.PostRenderer = c.path;
    calls_.clear();
    base::Status s = NewUpgrade(cfg)->Prepare();
    EXPECT_EQ(s.message(), c.error);
    ASSERT_EQ(calls_.size(), 1u) << c.path << ": nothing but the version question";
    EXPECT_EQ(calls_[0][0], "version");
  }
}

// The diff's dry run renders as the upgrade would, so it asks the version
// only for the post-renderer, and writes the plugin for Helm 4 too.
TEST_F(UpgradeFilesTest, TheDiffAsksTheVersionOnlyForThePostRenderer) {
  cfg_.TakeOwnership = true;
  (void)Prepared(*NewDiff(cfg_));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1][0], "upgrade");
  calls_.clear();
  cfg_.PostRenderer = "pr.sh";
  Args dryRun = Prepared(*NewDiff(cfg_));
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0][0], "version");
  EXPECT_THAT(dryRun, ::testing::IsSupersetOf({"--post-renderer", "verdaline-post-renderer", "--take-ownership"}));
}

}  // namespace
}  // namespace verdaline::run
