// What a real helm prints about secrets, once with each major version,
// against the test cluster: a dry run's manifest shows the secret values in
// the forms the chart's templates give them (Base64 in a Secret's data,
// quoted, as JSON, decoded from !!binary), and none of them reaches the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test/cluster.h"
#include "test/real_helm.h"

namespace verdaline::realhelm {
namespace {

using sandbox::Env;
using sandbox::Options;
using sandbox::Outcome;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using RedactionClusterTest = ProdClusterTest;

/// A chart that prints the values `password` and `key` as charts do: in a
/// Secret's data with b64enc, alone and inside a longer text, and in a
/// ConfigMap with quote, toJson and as they are.
std::map<std::string, std::string> encodingChart() {
  return {
      {"c/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"},
      {"c/templates/secret.yaml",
       "apiVersion: v1\nkind: Secret\nmetadata:\n  name: {{ .Release.Name }}-s\ndata:\n"
       "  password: {{ .Values.password | b64enc }}\n"
       "  auth: {{ printf \"user:%s@db\" .Values.password | b64enc }}\n"
       "  key: {{ .Values.key | b64enc }}\n"},
      {"c/templates/config.yaml",
       "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-c\ndata:\n"
       "  quoted: {{ .Values.password | quote }}\n"
       "  json: {{ .Values | toJson | quote }}\n"
       "  key: {{ .Values.key | quote }}\n"},
  };
}

TEST_P(RedactionClusterTest, ADryRunShowsNoFormOfASecretValue) {
  // Quotes, a backslash, a tab and HTML's characters, which quote and toJson escape.
  const std::string password = "pw\"S3cret\\<&>\tend";
  const std::string secretValues = "password: \"pw\\\"S3cret\\\\<&>\\tend\"\nkey: !!binary ZGVjb2RlZC1TM2NyZXQta2V5\n";
  Options o = With(cluster_->Settings({Env("PLUGIN_MODE", "upgrade"), Env("PLUGIN_CHART", "./c"),
                                       Env("PLUGIN_RELEASE", "rel"), Env("PLUGIN_NAMESPACE", "prod"),
                                       Env("PLUGIN_DRY_RUN", "true"), Env("PLUGIN_SECRET_VALUES", secretValues)}));
  o.workFiles = encodingChart();
  Outcome r = Expect(o, 0);
  EXPECT_THAT(r.out, HasSubstr("kind: Secret")) << "the dry run printed its manifest";
  EXPECT_THAT(r.out, HasSubstr("password: (redacted)"));
  EXPECT_THAT(r.out, HasSubstr("quoted: \"(redacted)\""));
  EXPECT_THAT(r.out, HasSubstr("key: \"(redacted)\""));
  for (const char* form : {
           "S3cret",                                // as it is, and decoded from !!binary
           "cHciUzNjcmV0XDwmPgllbmQ",               // Base64
           "ZGVjb2RlZC1TM2NyZXQta2V5",              // the key's Base64
           "UzNjcmV0XDwmPgll",                      // inside the Base64 of "user:...@db"
       }) {
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(form))) << form;
  }
  EXPECT_THAT(cluster_->Releases("prod"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(RealHelm, RedactionClusterTest, ::testing::ValuesIn(kHelmMajors), HelmName);

}  // namespace
}  // namespace verdaline::realhelm
