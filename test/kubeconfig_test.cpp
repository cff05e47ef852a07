// The kubeconfig step, through the built plugin (in uninstall mode, the
// shortest run that writes it).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using ::testing::HasSubstr;

class KubeconfigTest : public PluginTest {
 protected:
  Options Uninstall(std::vector<std::string> extra = {}) {
    extra.push_back(Env("MODE", "uninstall"));
    extra.push_back(Env("RELEASE", "rel"));
    Options o = With(Cluster(std::move(extra)));
    o.capture = {"/root/.kube/config"};
    return o;
  }
};

TEST_F(KubeconfigTest, RenderedWithMode0600BeforeHelmRuns) {
  Options o = Uninstall({Env("NAMESPACE", "prod"), Env("SKIP_TLS_VERIFY", "true"),
                         Env("KUBE_CERTIFICATE", "Q0E=")});
  Outcome r = Run(o);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_EQ(r.calls.size(), 1u);
  const FileSnapshot& seen = r.calls[0].captured.at("/root/.kube/config");
  EXPECT_TRUE(seen.exists);
  EXPECT_EQ(seen.mode, 0600u);
  EXPECT_EQ(seen.content,
            "server=https://k8s.example:6443 token=t0ken ns=prod sa=helm tls=true ca=Q0E=\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(KubeconfigTest, ServiceAccountAndTlsAsGiven) {
  Outcome r = Run(Uninstall({Env("KUBE_SERVICE_ACCOUNT", "deployer")}));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(sb_->RootFile(".kube/config").content,
            "server=https://k8s.example:6443 token=t0ken ns= sa=deployer tls=false ca=\n");
}

TEST_F(KubeconfigTest, TracesSayCreatingThenTruncating) {
  Options o = Uninstall({Env("DEBUG", "true")});
  Outcome first = Run(o);
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_THAT(first.err, HasSubstr("calling *run.InitKube.Prepare (step 0)\n"
                                   "loading kubeconfig template from /root/.kube/config.tpl\n"
                                   "creating kubeconfig file at /root/.kube/config\n"));
  EXPECT_THAT(first.err, HasSubstr("calling *run.InitKube.Execute (step 0)\n"
                                   "writing kubeconfig file to /root/.kube/config\n"));
  Outcome second = Run(o);
  EXPECT_THAT(second.err, HasSubstr("truncating kubeconfig file at /root/.kube/config\n"));
}

TEST_F(KubeconfigTest, ClusterSettingsAreCheckedFirst) {
  struct Case {
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {{}, "while preparing *run.InitKube step: an API Server is needed to deploy\n"},
      {{Env("API_SERVER", "https://x")}, "while preparing *run.InitKube step: token is needed to deploy\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back(Env("MODE", "delete"));
    Options o = With(env);
    o.rootFiles[".kube/config"] = "old";
    Outcome r = Run(o);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(sb_->RootFile(".kube/config").content, "old");
  }
}

TEST_F(KubeconfigTest, TemplateFailuresLeaveTheKubeconfigUntouched) {
  struct Case {
    std::optional<std::string> tpl;
    std::string err;
  } cases[] = {
      {std::nullopt,
       "while preparing *run.InitKube step: could not load kubeconfig template: open "
       "/root/.kube/config.tpl: no such file or directory\n"},
      {"a\n{{ .APIServer \n",
       "while preparing *run.InitKube step: could not load kubeconfig template: template: config.tpl:3: "
       "unclosed action started at config.tpl:2\n"},
  };
  for (const auto& c : cases) {
    Options o = Uninstall();
    o.rootFiles.erase(".kube/config.tpl");
    o.rootFiles[".kube/config"] = "old content";
    if (c.tpl) o.rootFiles[".kube/config.tpl"] = *c.tpl;
    Outcome r = Run(o);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(sb_->RootFile(".kube/config").content, "old content");
  }
}

TEST_F(KubeconfigTest, MissingTemplateCreatesNoKubeconfig) {
  Options o = Uninstall();
  o.rootFiles = {{".kube/.keep", ""}};
  Outcome r = Run(o);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_FALSE(sb_->RootFile(".kube/config").exists);
}

// Only a regular file, or a symlink to one, takes the kubeconfig: a FIFO
// there would swallow it while the run went on, a device would get the token.
TEST_F(KubeconfigTest, UnopenableKubeconfigIsReported) {
  struct Case {
    std::string setup;
    std::string reason;
  } cases[] = {
      {"mkdir -p $ROOT/.kube/config", "is a directory"},
      {"mkdir -p $ROOT/.kube && mkfifo $ROOT/.kube/config", "not a regular file"},
      {"mkdir -p $ROOT/.kube && ln -s /dev/null $ROOT/.kube/config", "not a regular file"},
      {"mkdir -p $ROOT/.kube && mkfifo $ROOT/fifo && ln -s $ROOT/fifo $ROOT/.kube/config", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    sb_.emplace();
    Options o = Uninstall();
    o.setup = c.setup;
    Outcome r = Run(o);
    EXPECT_EQ(r.err,
              "while preparing *run.InitKube step: could not open kubeconfig file for writing: open "
              "/root/.kube/config: " + c.reason + "\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.calls.empty());
  }
}

TEST_F(KubeconfigTest, RenderErrorKeepsPartialOutputAndRunsNoHelm) {
  Options o = Uninstall();
  o.rootFiles[".kube/config.tpl"] = "server: {{ .APIServer }}\nbad: {{ .Missing }}\nrest\n";
  Outcome r = Run(o);
  EXPECT_THAT(r.err, ::testing::StartsWith("while executing *run.InitKube step: template: config.tpl:2:"));
  EXPECT_THAT(r.err, HasSubstr("Missing"));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(sb_->RootFile(".kube/config").content, "server: https://k8s.example:6443\nbad: ");
}

TEST_F(KubeconfigTest, LaterPrepareFailureLeavesAnEmptyKubeconfig) {
  Options o = With(Cluster({Env("MODE", "uninstall")}));
  o.rootFiles[".kube/config"] = "old content";
  Outcome r = Run(o);
  EXPECT_EQ(r.err, "while preparing *run.Uninstall step: release is required\n");
  EXPECT_EQ(r.exitStatus, 1);
  FileSnapshot left = sb_->RootFile(".kube/config");
  EXPECT_TRUE(left.exists);
  EXPECT_EQ(left.content, "");
}

TEST_F(KubeconfigTest, TemplateWithoutActionsIsCopiedByteForByte) {
  Options o = Uninstall();
  std::string raw("line\r\n\xff\xfe binary \x01{ }\n}} no newline", 33);
  o.rootFiles[".kube/config.tpl"] = raw;
  ASSERT_EQ(Run(o).exitStatus, 0);
  EXPECT_EQ(sb_->RootFile(".kube/config").content, raw);
}

// The shipped template, read back by the real kubectl client.
TEST_F(KubeconfigTest, DefaultTemplateReadsBackWithKubectl) {
  if (::access("/usr/bin/kubectl", X_OK) != 0) GTEST_SKIP() << "kubectl is not installed";
  struct Case {
    std::vector<std::string> env;
    std::string ns, tls, ca;
  } cases[] = {
      {{}, "", "", ""},
      {{Env("NAMESPACE", "prod")}, "prod", "", ""},
      {{Env("SKIP_TLS_VERIFY", "true"), Env("KUBE_CERTIFICATE", "Q0E=")}, "", "true", ""},
      {{Env("KUBE_CERTIFICATE", "Q0E="), Env("NAMESPACE", "a: b\n c")}, "a: b\n c", "", "Q0E="},
      // Any text that is valid UTF-8 reads back unchanged, whatever its characters.
      {{Env("NAMESPACE", "prod-\u00fcml\u00e4ut \u65e5\u672c \U0001F680 \u00a0\u200b\ufeff\t\x01\x7f\u0085\u2028")},
       "prod-\u00fcml\u00e4ut \u65e5\u672c \U0001F680 \u00a0\u200b\ufeff\t\x01\x7f\u0085\u2028", "", ""},
      // A byte that is not part of valid UTF-8 is written as \xNN, which YAML
      // reads as the character U+00NN: it comes back changed.
      {{Env("NAMESPACE", "a\x80" "b\xff")}, "a\u0080b\u00ff", "", ""},
  };
  for (const auto& c : cases) {
    Options o = Uninstall(c.env);
    o.rootFiles[".kube/config.tpl"] = DefaultTemplate();
    ASSERT_EQ(Run(o).exitStatus, 0);
    std::string path = sb_->Root() + "/.kube/config";
    auto get = [&](const std::string& jsonpath) {
      std::string cmdline = "kubectl config view --kubeconfig " + path + " --raw -o jsonpath='" + jsonpath + "' 2>&1";
      std::string out;
      FILE* p = ::popen(cmdline.c_str(), "r");
      char buf[512];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      EXPECT_EQ(::pclose(p), 0) << out;
      return out;
    };
    EXPECT_EQ(get("{.clusters[0].cluster.server}"), "https://k8s.example:6443");
    EXPECT_EQ(get("{.users[0].user.token}"), "t0ken");
    EXPECT_EQ(get("{.users[0].name}"), "helm");
    EXPECT_EQ(get("{.current-context}"), "helm");
    EXPECT_EQ(get("{.contexts[0].context.namespace}"), c.ns);
    EXPECT_EQ(get("{.clusters[0].cluster.insecure-skip-tls-verify}"), c.tls);
    EXPECT_EQ(get("{.clusters[0].cluster.certificate-authority-data}"), c.ca);
  }
}

}  // namespace
}  // namespace verdaline::sandbox
