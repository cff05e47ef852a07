// The upgrade options that users once passed through extra_args, with a real
// helm of each major version against the test cluster: a post-renderer
// (Helm 4 runs it through the plugin the run writes), adopting objects no
// release owns, the release's labels, reset_then_reuse_values, and charts
// verified against their provenance with a keyring.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "internal/base/base64.h"
#include "internal/base/file.h"
#include "test/cluster.h"
#include "test/real_helm.h"

namespace verdaline::realhelm {
namespace {

namespace fs = std::filesystem;
using sandbox::Env;
using sandbox::Options;
using sandbox::Outcome;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

/// A chart "c" of a ConfigMap REL-c, with a greeting and a count, and a
/// Deployment REL-web, neither with labels of its own.
std::map<std::string, std::string> unlabelledChart() {
  return {
      {"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
      {"c/values.yaml", "greeting: hello\ncount: 1\n"},
      {"c/templates/config.yaml",
       "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-c\ndata:\n"
       "  greeting: {{ .Values.greeting | quote }}\n  count: {{ .Values.count | quote }}\n"},
      {"c/templates/web.yaml",
       "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: {{ .Release.Name }}-web\n"
       "spec:\n  selector:\n    matchLabels: {app: web}\n  template:\n    metadata:\n      labels: {app: web}\n"
       "    spec:\n      containers:\n        - name: web\n          image: web\n"},
  };
}

/// A post-renderer that gives every object the label rendered-by, whose
/// value is its first argument, and records its arguments and the folder it
/// runs in.
constexpr const char* kRenderer =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > \"$TMPDIR/renderer-args\"\n"
    "pwd > \"$TMPDIR/renderer-cwd\"\n"
    "exec /bin/sed \"s/^metadata:\\$/metadata:\\n  labels:\\n    rendered-by: $1/\"\n";

std::string optionField(const std::optional<ServerEvent>& object, const std::string& key) {
  return object ? object->Field(key) : "(absent)";
}

/// The helm call that runs `command` ("upgrade"), or an empty one.
sandbox::HelmCall callRunning(const Outcome& r, const std::string& command) {
  for (const sandbox::HelmCall& call : r.calls) {
    if (std::find(call.args.begin(), call.args.end(), command) != call.args.end()) return call;
  }
  return {};
}

class NewerOptionsTest : public ProdClusterTest {
 protected:
  /// Options for `mode` of release "rel" of `chart` in "prod", with `extra`.
  Options Deploy(const std::string& mode, std::vector<std::string> extra, const std::string& chart = "./c") const {
    extra.insert(extra.end(), {Env("PLUGIN_MODE", mode), Env("PLUGIN_CHART", chart), Env("PLUGIN_RELEASE", "rel"),
                               Env("PLUGIN_NAMESPACE", "prod")});
    Options o = With(cluster_->Settings(extra));
    o.workFiles = unlabelledChart();
    return o;
  }
  std::string Renderer() const { return "rendered-" + std::to_string(Major()); }

};

TEST_P(NewerOptionsTest, APostRendererLabelsEveryObjectTheUpgradeDeploys) {
  Options o = Deploy("upgrade", {Env("PLUGIN_POST_RENDERER", "bin/render.sh"),
                                 Env("PLUGIN_POST_RENDERER_ARGS", Renderer() + " 'second word' --debug")});
  o.workFiles["bin/render.sh"] = kRenderer;
  o.setup = "chmod 0755 bin/render.sh";
  Outcome r = Expect(o, 0);
  EXPECT_EQ(optionField(cluster_->Object("configmaps", "prod", "rel-c"), "metadata.labels.rendered-by"), Renderer());
  EXPECT_EQ(optionField(cluster_->Object("deployments.apps", "prod", "rel-web"), "metadata.labels.rendered-by"),
            Renderer());
  base::Result<std::string> args = base::ReadFile(sb_->Tmp() + "/renderer-args");
  ASSERT_TRUE(args.ok()) << args.status().message();
  EXPECT_EQ(*args, Renderer() + "\nsecond word\n--debug\n") << "each word one argument, none of them helm's";
  EXPECT_EQ(*base::ReadFile(sb_->Tmp() + "/renderer-cwd"), sb_->Work() + "\n");

  sandbox::HelmCall upgrade = callRunning(r, "upgrade");
  const std::string passed = Major() >= 4 ? "verdaline-post-renderer" : sb_->Work() + "/bin/render.sh";
  EXPECT_THAT(upgrade.args, Contains(passed));
  bool pluginsSet = std::any_of(upgrade.env.begin(), upgrade.env.end(),
                                [](const std::string& e) { return e.starts_with("HELM_PLUGINS="); });
  EXPECT_EQ(pluginsSet, Major() >= 4) << "only Helm 4 runs it through a plugin";
}

// The diff's dry run renders through the post-renderer too, so a second run
// with it changes nothing and one without it would take the label away.
TEST_P(NewerOptionsTest, TheDiffRendersThroughThePostRendererToo) {
  std::vector<std::string> renderer = {Env("PLUGIN_POST_RENDERER", "render.sh"),
                                       Env("PLUGIN_POST_RENDERER_ARGS", Renderer()),
                                       Env("PLUGIN_DIFF_COLOR", "false")};
  Options o = Deploy("upgrade", renderer);
  o.workFiles["render.sh"] = kRenderer;
  o.setup = "chmod 0755 render.sh";
  Expect(o, 0);
  Options diff = Deploy("diff", renderer);
  diff.workFiles = o.workFiles;
  diff.setup = o.setup;
  Outcome same = Expect(diff, 0);
  EXPECT_THAT(same.out, HasSubstr("no changes"));
  Options without = Deploy("diff", {Env("PLUGIN_DIFF_COLOR", "false")});
  Outcome changed = Expect(without, 0);
  EXPECT_THAT(changed.out, HasSubstr("-    rendered-by: " + Renderer()));
  EXPECT_THAT(changed.out, HasSubstr("0 to add, 2 to change, 0 to remove"));
}

TEST_P(NewerOptionsTest, APostRendererOutsideTheWorkspaceFailsBeforeHelmRuns) {
  Outcome r = Expect(Deploy("upgrade", {Env("PLUGIN_POST_RENDERER", "/bin/cat")}), 1);
  EXPECT_THAT(r.err, HasSubstr("post_renderer '/bin/cat' is outside the working directory " + sb_->Work()));
  EXPECT_EQ(callRunning(r, "upgrade").args.size(), 0u);
  EXPECT_THAT(cluster_->Releases("prod", "rel"), ::testing::IsEmpty());
}

// An object that exists but that no release owns: helm refuses it, unless
// it is to take it over, and so does the diff's dry run.
TEST_P(NewerOptionsTest, TakeOwnershipAdoptsAnObjectNoReleaseOwns) {
  cluster_->Put("configmaps",
                R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"rel-c","namespace":"prod"},)"
                R"("data":{"greeting":"made by hand"}})");
  Outcome refused = Expect(Deploy("upgrade", {}), 1);
  EXPECT_THAT(refused.err, HasSubstr("invalid ownership metadata"));
  Outcome diffRefused = Expect(Deploy("diff", {}), 1);
  EXPECT_THAT(diffRefused.err, HasSubstr("invalid ownership metadata"));

  Outcome diff = Expect(Deploy("diff", {Env("PLUGIN_TAKE_OWNERSHIP", "true"), Env("PLUGIN_DIFF_COLOR", "false")}), 0);
  EXPECT_THAT(diff.out, HasSubstr("ConfigMap rel-c (v1): added"));
  std::vector<std::string> adopt = {Env("PLUGIN_TAKE_OWNERSHIP", "true")};
  if (Major() >= 4) {
    // Helm 4 installs with server-side apply, which leaves the fields that
    // another field manager set to it unless told to take them.
    Outcome conflict = Expect(Deploy("upgrade", adopt), 1);
    EXPECT_THAT(conflict.err, HasSubstr("conflict with \"verdaline-test\": .data.greeting"));
    adopt.push_back(Env("PLUGIN_FORCE_CONFLICTS", "true"));
  }
  Expect(Deploy("upgrade", adopt), 0);
  std::optional<ServerEvent> config = cluster_->Object("configmaps", "prod", "rel-c");
  EXPECT_EQ(optionField(config, "data.greeting"), "hello");
  EXPECT_EQ(optionField(config, "metadata.annotations.meta.helm.sh/release-name"), "rel");
  EXPECT_EQ(ReleaseStates(cluster_->Releases("prod", "rel")).back(), Major() >= 4 ? "2:deployed" : "1:deployed");
}

// The release's labels are on helm's record of each revision, the Secret
// that `helm list --selector` filters.
TEST_P(NewerOptionsTest, LabelsAreTheReleasesOwn) {
  Expect(Deploy("upgrade", {Env("PLUGIN_LABELS", "team=web,tier=front")}), 0);
  std::optional<ServerEvent> record = cluster_->Object("secrets", "prod", "sh.helm.release.v1.rel.v1");
  EXPECT_EQ(optionField(record, "metadata.labels.team"), "web");
  EXPECT_EQ(optionField(record, "metadata.labels.tier"), "front");
  EXPECT_EQ(optionField(record, "metadata.labels.owner"), "helm");
  EXPECT_EQ(optionField(cluster_->Object("configmaps", "prod", "rel-c"), "metadata.labels.team"), "")
      << "not a label of the chart's objects";
  Outcome refused = Expect(Deploy("upgrade", {Env("PLUGIN_LABELS", "owner=me")}), 1);
  EXPECT_THAT(refused.err, HasSubstr("labels: 'owner' is one of the labels helm keeps for itself"));
  EXPECT_EQ(callRunning(refused, "upgrade").args.size(), 0u);
}

TEST_P(NewerOptionsTest, ResetThenReuseValuesKeepsTheLastValuesOverTheChartsNewDefaults) {
  Expect(Deploy("upgrade", {Env("PLUGIN_VALUES", "greeting=hi")}), 0);
  Options next = Deploy("upgrade", {Env("PLUGIN_RESET_THEN_REUSE_VALUES", "true"), Env("PLUGIN_VALUES", "count=3")});
  next.workFiles["c/values.yaml"] = "greeting: hello\ncount: 1\n";
  Expect(next, 0);
  std::optional<ServerEvent> config = cluster_->Object("configmaps", "prod", "rel-c");
  EXPECT_EQ(optionField(config, "data.greeting"), "hi") << "the last release's value";
  EXPECT_EQ(optionField(config, "data.count"), "3") << "the new one";
  Outcome refused = Expect(Deploy("upgrade", {Env("PLUGIN_RESET_THEN_REUSE_VALUES", "true"),
                                              Env("PLUGIN_REUSE_VALUES", "true")}), 1);
  EXPECT_THAT(refused.err, HasSubstr("reset_then_reuse_values and reuse_values cannot be given together"));
}

/// A GnuPG home with one signing key, made with the machine's gpg, and the
/// keyring helm reads (gpg --export) and signs with (--export-secret-keys).
struct SigningKey {
  std::string home, publicRing, secretRing;
  std::string error;  ///< why there is none
};

const SigningKey& chartSigningKey() {
  static const SigningKey key = [] {
    SigningKey k;
    if (::access("/usr/bin/gpg", X_OK) != 0) {
      k.error = "no /usr/bin/gpg here to make a signing key";
      return k;
    }
    k.home = NewScratchFolder("gnupg");
    fs::permissions(k.home, fs::perms::owner_all);
    const std::vector<std::string> env = {"GNUPGHOME=" + k.home, "PATH=/usr/bin:/bin"};
    base::Result<std::string> made =
        RunTool({"/usr/bin/gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
                 "Chart Signer <signer@example.com>", "rsa2048", "sign", "never"},
                env);
    if (!made.ok()) {
      k.error = made.status().message();
      return k;
    }
    k.publicRing = k.home + "/public.gpg";
    k.secretRing = k.home + "/secret.gpg";
    base::Result<std::string> pub = RunTool({"/usr/bin/gpg", "--batch", "--output", k.publicRing, "--export"}, env);
    base::Result<std::string> sec = RunTool({"/usr/bin/gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase",
                                             "", "--output", k.secretRing, "--export-secret-keys"},
                                            env);
    if (!pub.ok() || !sec.ok()) k.error = "gpg --export failed";
    return k;
  }();
  return key;
}

// helm verifies a chart package against the .prov file beside it, with the
// keyring from the workspace or from the setting's Base64.
TEST_P(NewerOptionsTest, VerifyChecksThePackageWithTheKeyring) {
  const SigningKey& key = chartSigningKey();
  if (!key.error.empty()) GTEST_SKIP() << key.error;
  const std::string dir = NewScratchFolder("signed");
  for (const auto& [path, text] : unlabelledChart()) {
    fs::create_directories(fs::path(dir + "/" + path).parent_path());
    std::ofstream(dir + "/" + path) << text;
  }
  base::Result<std::string> packaged = RunTool({helm_.path, "package", "--sign", "--key", "signer@example.com",
                                                "--keyring", key.secretRing, "-d", dir + "/out", dir + "/c"},
                                               {"HOME=" + dir, "PATH=/usr/bin:/bin"});
  ASSERT_TRUE(packaged.ok()) << packaged.status().message();
  const std::string archive = *base::ReadFile(dir + "/out/c-0.1.0.tgz");
  const std::string provenance = *base::ReadFile(dir + "/out/c-0.1.0.tgz.prov");
  const std::string ring = *base::ReadFile(key.publicRing);
  auto signedChart = [&](std::vector<std::string> extra) {
    extra.push_back(Env("PLUGIN_VERIFY", "true"));
    Options o = Deploy("upgrade", extra, "./c-0.1.0.tgz");
    o.workFiles = {{"c-0.1.0.tgz", archive}, {"c-0.1.0.tgz.prov", provenance}, {"keys/public.gpg", ring}};
    return o;
  };
  {
    SCOPED_TRACE("the keyring of the workspace");
    Outcome r = Expect(signedChart({Env("PLUGIN_KEYRING", "keys/public.gpg")}), 0);
    EXPECT_THAT(callRunning(r, "upgrade").args, Contains(sb_->Work() + "/keys/public.gpg"));
    EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ::testing::ElementsAre("1:deployed"));
  }
  {
    SCOPED_TRACE("the keyring in Base64, as a secret");
    const std::string encoded = base::EncodeBase64(ring);
    Outcome r = Expect(signedChart({Env("PLUGIN_KEYRING", encoded), Env("PLUGIN_DEBUG", "true")}), 0);
    sandbox::HelmCall upgrade = callRunning(r, "upgrade");
    auto keyring = std::find(upgrade.args.begin(), upgrade.args.end(), "--keyring");
    ASSERT_LT(keyring + 1, upgrade.args.end());
    EXPECT_THAT(keyring[1], HasSubstr("/keyring-"));
    EXPECT_THAT(r.err, Not(HasSubstr(encoded)));
    EXPECT_THAT(ReleaseStates(cluster_->Releases("prod", "rel")), ::testing::ElementsAre("1:superseded", "2:deployed"));
  }
  {
    SCOPED_TRACE("a package without its provenance");
    Options o = signedChart({Env("PLUGIN_KEYRING", "keys/public.gpg")});
    o.workFiles.erase("c-0.1.0.tgz.prov");
    o.setup = "rm c-0.1.0.tgz.prov";  // the working directory keeps the files of the runs before
    Outcome r = Expect(o, 1);
    EXPECT_THAT(r.err, HasSubstr(".prov"));
    EXPECT_EQ(cluster_->Releases("prod", "rel").size(), 2u) << "nothing deployed";
  }
}

INSTANTIATE_TEST_SUITE_P(RealHelm, NewerOptionsTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
