// An EKS cluster through the built plugin: the kubeconfig's user runs the
// plugin itself for its token, and the AWS credentials reach it only
// through helm's environment.
#include <algorithm>
#include <string>
#include <vector>

#include "test/fixture.h"

namespace verdaline::sandbox {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr const char* kSession = "FwoGZXIvYXdzEXAMPLESESSION";

// Upgrade() adds the settings common to these tests to the caller's own, and Keys() supplies a
// complete set of AWS settings. Tests add to that set or take entries out of it, then inspect the
// kubeconfig and environment that helm was given.
class EksTest : public PluginTest {
 protected:
  Options Upgrade(std::vector<std::string> extra) {
    for (const char* e : {"MODE=upgrade", "RELEASE=rel", "CHART=./chart", "PLUGIN_KUBE_API_SERVER=https://eks.example",
                          "PLUGIN_EKS_CLUSTER=prod"}) {
      extra.emplace_back(e);
    }
    Options o = With(std::move(extra));
    // The kubeconfig is rendered from this template to the path captured below, which is also the
    // key the tests look it up by.
    o.rootFiles[".kube/config.tpl"] = DefaultTemplate();
    o.capture = {"/root/.kube/config"};
    return o;
  }
  static std::vector<std::string> Keys() {
    return {Env("PLUGIN_AWS_REGION", "eu-west-1"), Env("PLUGIN_AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"),
            Env("PLUGIN_AWS_SECRET_ACCESS_KEY", kSecret), Env("PLUGIN_AWS_SESSION_TOKEN", kSession)};
  }
};

TEST_F(EksTest, KubeconfigUserRunsThePluginAndHelmGetsTheCredentials) {
  std::vector<std::string> env = Keys();
  // A static token set next to an EKS cluster must not reach the kubeconfig or the output.
  env.push_back(Env("PLUGIN_KUBE_TOKEN", "unused-token"));
  env.push_back(Env("DEBUG", "true"));
  Outcome r = Run(Upgrade(env));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_EQ(r.calls.size(), 1u);
  const std::string& kubeconfig = r.calls[0].captured.at("/root/.kube/config").content;
  // The command is matched in two pieces, its leading slash here and its file name below, because
  // the directory between them depends on where the plugin was built.
  EXPECT_THAT(kubeconfig, HasSubstr("  user:\n    exec:\n      apiVersion: client.authentication.k8s.io/v1beta1\n"
                                    "      command: \"/"));
  EXPECT_THAT(kubeconfig, HasSubstr("verdaline\"\n      args:\n      - \"eks-token\"\n      - \"prod\"\n"
                                    "      - \"eu-west-1\"\n      interactiveMode: Never\n"));
  // The last entry is no secret but the YAML key of a static token, so its absence shows that the
  // user has only the exec entry. The argument "eks-token" does not match it, since a quote
  // follows the word there, not a colon.
  for (const char* secret : {"AKIDEXAMPLE", kSecret, kSession, "unused-token", "token:"}) {
    EXPECT_THAT(kubeconfig, Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(r.err, Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(r.out, Not(HasSubstr(secret))) << secret;
  }
  // Helm gets the credentials under the plain AWS names although they were set with the PLUGIN_
  // prefix; the plugin that helm starts for a token inherits them from there.
  EXPECT_THAT(r.calls[0].env, IsSupersetOf({Env("AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"),
                                            Env("AWS_SECRET_ACCESS_KEY", kSecret),
                                            Env("AWS_SESSION_TOKEN", kSession)}));
}

// The plain names are the credentials' settings too; an empty session
// token is taken out of helm's environment rather than passed on empty.
TEST_F(EksTest, PlainCredentialsAndTheDefaultRegion) {
  // No other region setting is given, so the region in the kubeconfig can come only from
  // AWS_DEFAULT_REGION.
  Outcome r = Run(Upgrade({Env("AWS_DEFAULT_REGION", "ap-southeast-2"), Env("AWS_ACCESS_KEY_ID", "AKIDPLAIN"),
                           Env("AWS_SECRET_ACCESS_KEY", kSecret), Env("AWS_SESSION_TOKEN", "")}));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_THAT(r.calls[0].captured.at("/root/.kube/config").content, HasSubstr("- \"ap-southeast-2\"\n"));
  EXPECT_THAT(r.calls[0].env, Contains(Env("AWS_ACCESS_KEY_ID", "AKIDPLAIN")));
  // Searching for the name rather than a value makes an empty entry fail too, and a PLUGIN_
  // spelling of it as well.
  for (const std::string& e : r.calls[0].env) EXPECT_THAT(e, Not(HasSubstr("AWS_SESSION_TOKEN"))) << e;
}

TEST_F(EksTest, RegionAndBothKeysAreNeeded) {
  // Each case removes one setting from an otherwise complete set, so the error can only be due to
  // that one. Either missing key gives the same message, which names both.
  struct Case {
    const char* drop;
    const char* err;
  } cases[] = {
      {"PLUGIN_AWS_REGION", "an AWS region is needed for eks_cluster: set aws_region or AWS_REGION\n"},
      {"PLUGIN_AWS_ACCESS_KEY_ID",
       "AWS credentials are needed for eks_cluster: set aws_access_key_id and aws_secret_access_key\n"},
      {"PLUGIN_AWS_SECRET_ACCESS_KEY",
       "AWS credentials are needed for eks_cluster: set aws_access_key_id and aws_secret_access_key\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = Keys();
    // rfind with position 0 matches only at the start of the entry, and the added "=" makes the
    // whole name count.
    std::erase_if(env, [&](const std::string& e) { return e.rfind(std::string(c.drop) + "=", 0) == 0; });
    Outcome r = Run(Upgrade(env));
    EXPECT_EQ(r.exitStatus, 1) << c.drop;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.drop;
    // The settings are checked before helm is started, so no call is recorded.
    EXPECT_TRUE(r.calls.empty()) << c.drop;
  }
}

// A role reaches the helper through helm's environment, with the folder of
// the run's credential cache, which is in the private folder; plain access
// keys need no cache.
TEST_F(EksTest, ARoleAndTheCacheFolderGoIntoHelmsEnvironment) {
  std::vector<std::string> env = Keys();
  env.insert(env.end(), {Env("PLUGIN_AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/deploy"),
                         Env("PLUGIN_AWS_ROLE_SESSION_NAME", "ci-42")});
  Outcome r = Run(Upgrade(env));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_THAT(r.calls[0].env, IsSupersetOf({Env("AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/deploy"),
                                            Env("AWS_ROLE_SESSION_NAME", "ci-42")}));
  auto cache = std::find_if(r.calls[0].env.begin(), r.calls[0].env.end(), [](const std::string& e) {
    return e.starts_with("VERDALINE_CREDENTIAL_CACHE=");
  });
  ASSERT_NE(cache, r.calls[0].env.end());
  EXPECT_THAT(*cache, HasSubstr("/verdaline-"));
  EXPECT_THAT(*cache, ::testing::EndsWith("/credentials"));

  r = Run(Upgrade(Keys()));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_EQ(r.calls.size(), 1u);
  for (const std::string& e : r.calls[0].env) {
    EXPECT_THAT(e, Not(HasSubstr("VERDALINE_CREDENTIAL_CACHE"))) << e;
    EXPECT_THAT(e, Not(HasSubstr("AWS_ROLE_ARN"))) << e;
  }
}

TEST_F(EksTest, AWayThatLacksAPartFailsBeforeHelmRuns) {
  struct Case {
    std::vector<std::string> env;
    const char* err;
  } cases[] = {
      {{Env("PLUGIN_AWS_REGION", "eu-west-1")},
       "eks_cluster cannot sign its tokens: no AWS credentials: set aws_access_key_id and aws_secret_access_key, or "
       "run with IRSA"},
      {{Env("PLUGIN_AWS_REGION", "eu-west-1"), Env("AWS_WEB_IDENTITY_TOKEN_FILE", "/var/run/token")},
       "eks_cluster cannot sign its tokens: AWS_WEB_IDENTITY_TOKEN_FILE needs a role: set aws_role_arn or "
       "AWS_ROLE_ARN\n"},
      {{Env("PLUGIN_AWS_REGION", "eu-west-1"), Env("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://169.254.170.23/v1")},
       "eks_cluster cannot sign its tokens: AWS_CONTAINER_CREDENTIALS_FULL_URI needs "
       "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE\n"},
  };
  for (const Case& c : cases) {
    Outcome r = Run(Upgrade(c.env));
    EXPECT_EQ(r.exitStatus, 1) << c.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_TRUE(r.calls.empty()) << c.err;
  }
}

}  // namespace
}  // namespace verdaline::sandbox
