// A fixture for tests of the built plugin: a fresh sandbox per test, a
// kubeconfig template in its /root, and short ways to run the plugin.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/base64.h"
#include "internal/base/file.h"
#include "test/sandbox.h"

namespace verdaline::sandbox {

/// A small template that shows every kubeValues field.
inline constexpr const char* kPlainTemplate =
    "server={{ .APIServer }} token={{ .Token }} ns={{ .Namespace }} sa={{ .ServiceAccount }} "
    "tls={{ .SkipTLSVerify }} ca={{ .Certificate }}\n";

/// A client certificate's PEM text that holds its private key as well.
inline std::string CertWithKeyPem() {
  return "-----BEGIN CERTIFICATE-----\nY2VydA==\n-----END CERTIFICATE-----\n"
         "-----BEGIN PRIVATE KEY-----\na2V5\n-----END PRIVATE KEY-----\n";
}
/// That text in Base64, as repo_certificate takes it.
inline std::string CertWithKey() { return base::EncodeBase64(CertWithKeyPem()); }

/// The cluster settings that let the kubeconfig step pass.
inline std::vector<std::string> ClusterEnv() {
  return {Env("PLUGIN_KUBE_API_SERVER", "https://k8s.example:6443"), Env("PLUGIN_KUBE_TOKEN", "t0ken")};
}

/// The repository's default kubeconfig template.
inline std::string DefaultTemplate() {
  base::Result<std::string> text = base::ReadFile(std::string(VERDALINE_SOURCE_DIR) + "/assets/kubeconfig.tpl");
  EXPECT_TRUE(text.ok()) << text.status().message();
  return text.ok() ? *text : std::string();
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SANDBOX_OR_SKIP();
    sb_.emplace();
  }

  /// Options with `env`, the plain template in /root/.kube and TMPDIR in the sandbox.
  Options With(std::vector<std::string> env) {
    Options o;
    o.env = std::move(env);
    o.env.push_back(Env("TMPDIR", sb_->Tmp()));
    o.rootFiles[".kube/config.tpl"] = kPlainTemplate;
    return o;
  }
  /// Sets `name` in `o`'s environment, replacing an earlier entry.
  static void SetEnv(Options& o, const std::string& name, const std::string& value) {
    std::erase_if(o.env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    o.env.push_back(Env(name, value));
  }
  Outcome Run(const Options& o) {
    Outcome r = sb_->Run(o);
    EXPECT_EQ(r.setupError, "");
    return r;
  }
  Outcome Run(std::vector<std::string> env) { return Run(With(std::move(env))); }

  /// The argument lists of every helm call.
  static std::vector<std::vector<std::string>> Args(const Outcome& r) {
    std::vector<std::vector<std::string>> all;
    for (const HelmCall& c : r.calls) all.push_back(c.args);
    return all;
  }
  /// Env plus the cluster settings.
  static std::vector<std::string> Cluster(std::vector<std::string> env) {
    for (auto& e : ClusterEnv()) env.push_back(e);
    return env;
  }

  std::optional<Sandbox> sb_;
};

}  // namespace verdaline::sandbox
