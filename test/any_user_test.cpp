// Where the kubeconfig, its template and helm's own folders are, whatever
// user, HOME and file system the plugin gets: helm always reads the
// kubeconfig the plugin wrote, and nothing is written where it cannot be.
#include <algorithm>

#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

/// The value helm got for `name`, or nullopt when it got none.
std::optional<std::string> EnvOf(const HelmCall& call, const std::string& name) {
  for (const std::string& e : call.env) {
    if (e.starts_with(name + "=")) return e.substr(name.size() + 1);
  }
  return std::nullopt;
}

class AnyUserTest : public PluginTest {
 protected:
  /// An uninstall, the shortest run that writes the kubeconfig, that shows
  /// the kubeconfig helm reads.
  Options Uninstall(std::vector<std::string> extra) {
    extra.push_back(Env("MODE", "uninstall"));
    extra.push_back(Env("RELEASE", "rel"));
    Options o = With(Cluster(std::move(extra)));
    o.capture = {"$KUBECONFIG"};
    return o;
  }
  /// The private folders the run left in TMPDIR.
  std::vector<std::string> PrivateFoldersLeft() const {
    std::vector<std::string> left = ListDir(sb_->Tmp());
    std::erase_if(left, [](const std::string& name) { return !name.starts_with("verdaline-"); });
    return left;
  }
};

// Where /root/.kube can be written, the kubeconfig is /root/.kube/config,
// and helm is told so whatever HOME and KUBECONFIG say; helm's folders move
// only when HOME is not writable. Elsewhere both go to one private folder in
// TMPDIR, which is gone when the run ends.
TEST_F(AnyUserTest, HelmReadsTheKubeconfigThePluginWrote) {
  const std::string home = sb_->Tmp() + "/home";
  const std::string rendered = "server=https://k8s.example:6443 token=t0ken ns= sa=helm tls=false ca=\n";
  struct Case {
    std::string name;
    std::string setup;
    std::vector<std::string> env;
    bool privateKubeconfig;
    bool privateHelmFolders;
  } cases[] = {
      {"HOME elsewhere", "mkdir -p " + home, {Env("HOME", home)}, false, false},
      {"HOME elsewhere and a KUBECONFIG of the user's", "mkdir -p " + home,
       {Env("HOME", home), Env("KUBECONFIG", home + "/other")}, false, false},
      {"HOME missing", "", {Env("HOME", "/nowhere")}, false, true},
      {"a read-only /root", "mount -o remount,bind,ro /root", {Env("HOME", "/root")}, true, true},
      {"a read-only /root, helm's folders given", "mount -o remount,bind,ro /root",
       {Env("HOME", "/root"), Env("HELM_CONFIG_HOME", "/mine/config"), Env("XDG_CACHE_HOME", "/mine/cache"),
        Env("HELM_DATA_HOME", "/mine/data")},
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = Uninstall(c.env);
    o.setup = c.setup;
    Outcome r = Run(o);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_EQ(r.calls.size(), 1u);
    const HelmCall& call = r.calls[0];
    std::string kubeconfig = EnvOf(call, "KUBECONFIG").value_or("");
    if (c.privateKubeconfig) {
      EXPECT_THAT(kubeconfig, StartsWith(sb_->Tmp() + "/verdaline-"));
      EXPECT_THAT(kubeconfig, ::testing::EndsWith("/kubeconfig"));
    } else {
      EXPECT_EQ(kubeconfig, "/root/.kube/config");
    }
    const FileSnapshot& seen = call.captured.at("$KUBECONFIG");
    EXPECT_EQ(seen.content, rendered);
    EXPECT_EQ(seen.mode, 0600u);

    std::optional<std::string> config = EnvOf(call, "HELM_CONFIG_HOME");
    if (c.privateHelmFolders) {
      ASSERT_TRUE(config.has_value());
      const std::string dir = config->substr(0, config->size() - std::string("/helm/config").size());
      EXPECT_THAT(dir, StartsWith(sb_->Tmp() + "/verdaline-"));
      EXPECT_EQ(*config, dir + "/helm/config");
      EXPECT_EQ(EnvOf(call, "HELM_CACHE_HOME"), dir + "/helm/cache");
      EXPECT_EQ(EnvOf(call, "HELM_DATA_HOME"), dir + "/helm/data");
      EXPECT_EQ(EnvOf(call, "HELM_REGISTRY_CONFIG"), dir + "/helm/config/registry/config.json");
      if (c.privateKubeconfig) {
        EXPECT_EQ(kubeconfig, dir + "/kubeconfig") << "one private folder";
      }
    } else {
      for (const char* name : {"HELM_CACHE_HOME", "HELM_REGISTRY_CONFIG"}) EXPECT_EQ(EnvOf(call, name), std::nullopt);
      for (const std::string& e : c.env) {
        if (!e.starts_with("KUBECONFIG=")) {
          EXPECT_THAT(call.env, ::testing::Contains(e)) << "given, so kept";
        }
      }
    }
    EXPECT_THAT(PrivateFoldersLeft(), ::testing::IsEmpty());
  }
}

// A kubeconfig given whole goes where the template's would, and a missing
// /root/.kube is made for it, private.
TEST_F(AnyUserTest, AMissingKubeFolderIsMadePrivate) {
  Options o = With({Env("MODE", "uninstall"), Env("RELEASE", "rel"), Env("KUBE_CONFIG", "apiVersion: v1\n"),
                    Env("KUBECONFIG", "/elsewhere")});
  o.rootFiles.clear();
  o.capture = {"/root/.kube"};
  Outcome r = Run(o);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].captured.at("/root/.kube").mode, 0700u);
  EXPECT_EQ(EnvOf(r.calls[0], "KUBECONFIG"), "/root/.kube/config");
  EXPECT_EQ(sb_->RootFile(".kube/config").content, "apiVersion: v1\n");
}

// Where neither HOME nor TMPDIR can be written, helm has nowhere for its
// folders: every mode stops before helm runs, with one message that says so
// and what to set, as secret_values does, in place of helm's own failure.
TEST_F(AnyUserTest, WithNowhereToWriteEveryModeSaysSoBeforeHelmRuns) {
  const std::string readOnly = sb_->Tmp() + "/read-only";
  const std::string folders =
      "helm needs folders to write in: HOME (/root) is not one, and the private folder cannot be made (set TMPDIR "
      "to a writable folder, or HELM_CONFIG_HOME, HELM_CACHE_HOME and HELM_DATA_HOME): mkdtemp " + readOnly;
  const std::string kubeconfig = "while preparing *run.InitKube step: could not open kubeconfig file for writing: "
                                 "mkdtemp " + readOnly;
  struct Case {
    std::string mode, message;
  } cases[] = {{"lint", folders}, {"help", folders}, {"uninstall", kubeconfig}, {"upgrade", kubeconfig}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Options o = With({Env("MODE", c.mode), Env("CHART", "./c"), Env("RELEASE", "rel"),
                      Env("API_SERVER", "https://k8s:6443"), Env("KUBE_TOKEN", "t0ken"), Env("HOME", "/root"),
                      Env("TMPDIR", readOnly)});
    o.setup = "mount -o remount,bind,ro /root && mkdir -p " + readOnly + " && mount --bind " + readOnly + " " +
              readOnly + " && mount -o remount,bind,ro " + readOnly;
    Outcome r = Run(o);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.err, StartsWith(c.message + "/verdaline-XXXXXX: read-only file system\n"));
    EXPECT_TRUE(r.calls.empty()) << "helm never ran";
  }
}

// Lint and help write no kubeconfig, so KUBECONFIG stays as given; helm's
// folders still move when HOME cannot hold them.
TEST_F(AnyUserTest, LintAndHelpMoveOnlyHelmsFolders) {
  for (const std::string mode : {"lint", "help"}) {
    SCOPED_TRACE(mode);
    Options o = With({Env("MODE", mode), Env("CHART", "./c"), Env("HOME", "/nowhere"), Env("KUBECONFIG", "/given")});
    Outcome r = Run(o);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(EnvOf(r.calls[0], "KUBECONFIG"), "/given");
    EXPECT_THAT(EnvOf(r.calls[0], "HELM_CONFIG_HOME").value_or(""), StartsWith(sb_->Tmp() + "/verdaline-"));
    EXPECT_THAT(PrivateFoldersLeft(), ::testing::IsEmpty());
  }
}

// The template comes from HOME when it has one, else from /root/.kube, else
// from the image's shared copy, which a tmpfs over /root/.kube does not hide.
TEST_F(AnyUserTest, TemplateFromHomeRootOrTheSharedCopy) {
  const std::string home = sb_->Tmp() + "/home", bare = sb_->Tmp() + "/bare";
  const std::string shared =
      "mount -t tmpfs tmpfs /usr/local/share && mkdir /usr/local/share/verdaline && "
      "echo 'shared {{ .Token }}' >/usr/local/share/verdaline/config.tpl";
  struct Case {
    std::string name;
    std::string home;
    std::string setup;
    std::string file;
    std::string content;
  } cases[] = {
      {"HOME's own", home,
       shared + " && mkdir -p " + home + "/.kube && echo 'home {{ .Token }}' >" + home + "/.kube/config.tpl",
       home + "/.kube/config.tpl", "home t0ken\n"},
      {"/root's", bare, shared, "/root/.kube/config.tpl",
       "server=https://k8s.example:6443 token=t0ken ns= sa=helm tls=false ca=\n"},
      {"the shared copy under a tmpfs on /root/.kube", bare, shared + " && mount -t tmpfs tmpfs /root/.kube",
       "/usr/local/share/verdaline/config.tpl", "shared t0ken\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = Uninstall({Env("HOME", c.home), Env("DEBUG", "true")});
    o.setup = c.setup;
    Outcome r = Run(o);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("loading kubeconfig template from " + c.file + "\n"));
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].captured.at("$KUBECONFIG").content, c.content);
  }
}

}  // namespace
}  // namespace verdaline::sandbox
