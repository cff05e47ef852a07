#include "internal/kube/kubeconfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "internal/base/scoped_temp_dir.h"

namespace verdaline::kube {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kConfig = R"(apiVersion: v1
kind: Config
current-context: helm
clusters:
- name: helm
  cluster:
    server: "https://10.0.0.1:6443"
    certificate-authority-data: "Q0EgUEVN"
- name: files
  cluster:
    server: https://files.example
    certificate-authority: ca.pem
    insecure-skip-tls-verify: true
contexts:
- name: helm
  context: {cluster: helm, user: token, namespace: prod}
- name: certs
  context: {cluster: files, user: certs}
- name: exec
  context: {cluster: helm, user: exec}
- name: anonymous
  context: {cluster: helm}
- name: gcp
  context: {cluster: helm, user: gcp}
- name: lost
  context: {cluster: nowhere, user: token}
users:
- name: token
  user: {token: "s3cret"}
- name: certs
  user:
    client-certificate: /abs/client.crt
    client-key: keys/client.key
    tokenFile: token
- name: exec
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: ./bin/helper
      args: [eks-token, prod, eu-west-1]
      env: [{name: A, value: b}]
- name: gcp
  user:
    auth-provider: {name: gcp}
)";

TEST(ReadAccessTest, ReadsTheContextsServerCAAndUser) {
  base::Result<Access> helm = ReadAccess(kConfig, "", "/conf");
  ASSERT_TRUE(helm.ok()) << helm.status().message();
  EXPECT_EQ(helm->server, "https://10.0.0.1:6443");
  EXPECT_EQ(helm->caPEM, "CA PEM");
  EXPECT_EQ(helm->namespace_, "prod");
  EXPECT_EQ(helm->token, "s3cret");
  EXPECT_FALSE(helm->insecure);

  base::Result<Access> certs = ReadAccess(kConfig, "certs", "/conf");
  ASSERT_TRUE(certs.ok()) << certs.status().message();
  EXPECT_TRUE(certs->insecure);
  EXPECT_EQ(certs->caFile, "/conf/ca.pem");
  EXPECT_EQ(certs->certificateFile, "/abs/client.crt");
  EXPECT_EQ(certs->keyFile, "/conf/keys/client.key");
  EXPECT_EQ(certs->tokenFile, "/conf/token");

  base::Result<Access> exec = ReadAccess(kConfig, "exec", "/conf");
  ASSERT_TRUE(exec.ok() && exec->exec) << exec.status().message();
  EXPECT_EQ(exec->exec->command, "/conf/./bin/helper");
  EXPECT_EQ(exec->exec->args, (std::vector<std::string>{"eks-token", "prod", "eu-west-1"}));
  EXPECT_EQ(exec->exec->env.at(0), (std::pair<std::string, std::string>{"A", "b"}));
  EXPECT_EQ(exec->exec->apiVersion, "client.authentication.k8s.io/v1beta1");

  base::Result<Access> anonymous = ReadAccess(kConfig, "anonymous", "/conf");
  ASSERT_TRUE(anonymous.ok());
  EXPECT_TRUE(anonymous->token.empty() && !anonymous->exec);
  base::Result<Access> gcp = ReadAccess(kConfig, "gcp", "/conf");
  ASSERT_TRUE(gcp.ok());
  EXPECT_EQ(gcp->unsupported, "auth-provider \"gcp\"");
}

TEST(ReadAccessTest, FailsWithoutShowingTheFile) {
  struct Case {
    std::string text, context, failure;
  } cases[] = {
      {kConfig, "missing", "the kubeconfig has no context \"missing\""},
      {kConfig, "lost", "the kubeconfig has no cluster \"nowhere\""},
      {"clusters: []\n", "", "the kubeconfig names no current context"},
      {"- a\n", "", "the kubeconfig is no YAML mapping"},
      {"token: s3cret\nkey: [\n", "", "the kubeconfig is no YAML: line "},
      {"current-context: c\ncontexts: [{name: c, context: {cluster: c}}]\nclusters: [{name: c, cluster: {}}]\n", "",
       "the kubeconfig's cluster has no server"},
      {"current-context: c\ncontexts: [{name: c, context: {cluster: c, user: u}}]\n"
       "clusters: [{name: c, cluster: {server: s}}]\nusers: [{name: u, user: {client-key-data: 's3cret!'}}]\n",
       "", "the kubeconfig's client-key-data is no Base64"},
  };
  for (const Case& c : cases) {
    base::Result<Access> a = ReadAccess(c.text, c.context, "/conf");
    ASSERT_FALSE(a.ok()) << c.failure;
    EXPECT_THAT(a.status().message(), HasSubstr(c.failure));
    EXPECT_THAT(a.status().message(), Not(HasSubstr("s3cret")));
  }
}

TEST(LoadFilesTest, ReadsTheNamedFilesUnlessTheDataIsGiven) {
  base::ScopedTempDir dir("kubeconfig");
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.Path().string() + "/" + name) << text;
    return dir.Path().string() + "/" + name;
  };
  Access a;
  a.caFile = write("ca", "CA");
  a.certificateFile = write("crt", "CERT");
  a.keyPEM = "GIVEN KEY";
  a.keyFile = write("key", "FILE KEY");
  a.tokenFile = write("token", "tok\n");
  ASSERT_TRUE(LoadFiles(a).ok());
  EXPECT_EQ(a.caPEM, "CA");
  EXPECT_EQ(a.certificatePEM, "CERT");
  EXPECT_EQ(a.keyPEM, "GIVEN KEY");
  EXPECT_EQ(a.token, "tok");

  Access missing;
  missing.caFile = dir.Path().string() + "/none";
  base::Status s = LoadFiles(missing);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.message(), HasSubstr("cannot read the kubeconfig's certificate-authority: "));
}

}  // namespace
}  // namespace verdaline::kube
