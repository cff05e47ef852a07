// The comparison of two manifests: keys, Lists, the masking of Secrets and
// the report's order and summary.
#include "internal/diff/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "internal/diff/mask.h"
#include "internal/diff/release.h"

namespace verdaline::diff {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<Resource> parse(const std::string& manifest) {
  base::Result<std::vector<Resource>> r = ParseManifest(manifest);
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? *r : std::vector<Resource>{};
}

std::string compare(const std::string& before, const std::string& after, int context = 3) {
  base::Result<Report> r = Compare(parse(before), parse(after), {context, false});
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? r->text : "";
}

TEST(ParseManifestTest, KeysListsAndEmptyDocuments) {
  std::vector<Resource> got = parse(
      "---\n# Source: c/templates/a.yaml\n---\napiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: a\n"
      "  namespace: web\n---\napiVersion: v1\nkind: List\nitems:\n"
      "  - {apiVersion: v1, kind: Secret, metadata: {name: s}}\n"
      "  - {apiVersion: rbac.authorization.k8s.io/v1, kind: ClusterRole, metadata: {name: r}}\n"
      "---\napiVersion: v1\nkind: ConfigMap\nmetadata: {name: a, namespace: web}\ndata: {last: one}\n");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].key.String(), "ConfigMap web/a (v1)");
  EXPECT_EQ(got[0].doc["data"]["last"].Scalar(), "one") << "a repeated resource keeps its last document";
  EXPECT_EQ(got[1].key.String(), "Secret s (v1)");
  EXPECT_EQ(got[2].key.String(), "ClusterRole r (rbac.authorization.k8s.io/v1)");
}

TEST(ParseManifestTest, FailuresNameNoValue) {
  struct Case {
    std::string manifest, want;
  } cases[] = {
      {"a: [unclosed secret-value-x\n", "parsing the manifest: yaml-cpp: error at line"},
      {"---\nkind: ConfigMap\n---\n- a list secret-value-x\n", "manifest document 2 is not a mapping"},
  };
  for (const auto& c : cases) {
    base::Result<std::vector<Resource>> r = ParseManifest(c.manifest);
    ASSERT_FALSE(r.ok()) << c.manifest;
    EXPECT_THAT(r.status().message(), HasSubstr(c.want));
    EXPECT_THAT(r.status().message(), Not(HasSubstr("secret-value-x")));
  }
}

TEST(ReleaseManifestTest, ReadsTheManifestOfHelmsJSON) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {R"({"name":"rel","manifest":"---\n# Source: c/x.yaml\nkind: A\n\u003cb\u003e: \"q\"\n","version":2})",
       "---\n# Source: c/x.yaml\nkind: A\n<b>: \"q\"\n"},
      {R"({"name":"rel","version":1})", ""},
  };
  for (const auto& c : cases) {
    base::Result<std::string> r = ReleaseManifest(c.json);
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(*r, c.want);
  }
  for (const char* bad : {"", "Error: something", R"({"manifest": {"a": 1}})"}) {
    EXPECT_FALSE(ReleaseManifest(bad).ok()) << bad;
  }
}

const std::string kSecretBefore =
    "apiVersion: v1\nkind: Secret\nmetadata: {name: s}\n"
    "data:\n  same: c2FtZS12YWx1ZQ==\n  changed: b2xkLXZhbHVl\n  gone: Z29uZS12YWx1ZQ==\n"
    "stringData:\n  pem: |\n    -----BEGIN-----\n    old-line-one\n    old-line-two\n    -----END-----\n";
const std::string kSecretAfter =
    "apiVersion: v1\nkind: Secret\nmetadata: {name: s}\n"
    "data:\n  same: c2FtZS12YWx1ZQ==\n  changed: bmV3LXZhbHVl\n  new: bmV3LWtleQ==\n"
    "stringData:\n  pem: |\n    -----BEGIN-----\n    new-line-one\n    old-line-two\n    -----END-----\n";

TEST(MaskSecretsTest, MarkersTellWhatChangedAndNoValueIsLeft) {
  std::string report = compare(kSecretBefore, kSecretAfter, 20);
  EXPECT_EQ(report,
            "Secret s (v1): changed\n"
            "@@ -1,10 +1,10 @@\n"
            " apiVersion: v1\n kind: Secret\n metadata:\n   name: s\n data:\n"
            "   same: (masked)\n"
            "-  changed: (masked)\n"
            "-  gone: (masked, removed)\n"
            "+  changed: (masked, changed)\n"
            "+  new: (masked, added)\n"
            " stringData:\n"
            "-  pem: (masked)\n"
            "+  pem: (masked, changed)\n"
            "0 to add, 1 to change, 0 to remove\n");
  for (const char* value : {"c2FtZS12YWx1ZQ", "b2xkLXZhbHVl", "Z29uZS12YWx1ZQ", "bmV3LXZhbHVl", "bmV3LWtleQ", "BEGIN",
                            "line", "END"}) {
    EXPECT_THAT(report, Not(HasSubstr(value))) << value;
  }
}

TEST(MaskSecretsTest, EveryShapeOfSecretIsMaskedOnBothSides) {
  struct Case {
    std::string name, before, after;
  } cases[] = {
      {"added", "", kSecretAfter},
      {"removed", kSecretBefore, ""},
      {"data that is not a mapping", "kind: Secret\nmetadata: {name: s}\ndata: old-scalar-value\n",
       "kind: Secret\nmetadata: {name: s}\ndata: [new-seq-value]\n"},
      {"a field only one side has", "kind: Secret\nmetadata: {name: s}\n",
       "kind: Secret\nmetadata: {name: s}\nstringData: {k: new-only-value}\n"},
      {"inside a List", "kind: List\nitems: [{kind: Secret, metadata: {name: s}, data: {k: old-list-value}}]\n",
       "kind: List\nitems: [{kind: Secret, metadata: {name: s}, data: {k: new-list-value}}]\n"},
      // helm applies the last of duplicate keys, and any object with items
      // as its items: a template that writes a key twice, or an include that
      // emits a block the template writes too.
      {"a ConfigMap that its second kind makes a Secret",
       "apiVersion: v1\nkind: ConfigMap\nkind: Secret\nmetadata: {name: s}\ndata: {k: old-dup-kind}\n",
       "apiVersion: v1\nkind: ConfigMap\nkind: Secret\nmetadata: {name: s}\ndata: {k: new-dup-kind}\n"},
      {"two data blocks", "kind: Secret\nmetadata: {name: s}\ndata: {k: old-first}\ndata: {k: old-second}\n",
       "kind: Secret\nmetadata: {name: s}\ndata: {k: new-first}\ndata: {j: new-second}\n"},
      {"a key twice in data", "kind: Secret\nmetadata: {name: s}\ndata: {k: old-once, k: old-twice}\n",
       "kind: Secret\nmetadata: {name: s}\ndata: {k: new-once, k: new-twice}\n"},
      {"items of an object of another kind",
       "kind: ConfigMap\nitems: [{kind: Secret, metadata: {name: s}, data: {k: old-items-value}}]\n",
       "kind: Anything\nitems: [{kind: Secret, metadata: {name: s}, stringData: {k: new-items-value}}]\n"},
  };
  for (const auto& c : cases) {
    std::vector<Resource> before = parse(c.before), after = parse(c.after);
    MaskSecrets(before, after);
    std::string all;
    for (const auto& side : {before, after}) {
      for (const Resource& r : side) all += ToYAML(r.doc);
    }
    EXPECT_THAT(all, HasSubstr("(masked")) << c.name;
    for (const char* value : {"old-", "new-", "line", "ZQ", "Vl"}) {
      EXPECT_THAT(all, Not(HasSubstr(value))) << c.name << ": " << all;
    }
  }
}

TEST(ParseManifestTest, DuplicateKeysReadAsHelmAppliesThem) {
  std::vector<Resource> got = parse(
      "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: a}\nkind: Secret\ndata: {k: one, k: two}\n"
      "metadata: {name: b}\n---\nkind: Custom\nitems: [{kind: ConfigMap, metadata: {name: c}}]\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].key.String(), "Secret b (v1)");
  EXPECT_EQ(got[0].doc["data"]["k"].Scalar(), "two");
  EXPECT_EQ(got[0].doc["data"].size(), 1u);
  EXPECT_EQ(got[1].key.String(), "ConfigMap c ()");
}

// Aliases of aliases make a small text stand for a huge document; it is
// refused, not walked for ever.
TEST(ParseManifestTest, AliasesThatMultiplyAreRefused) {
  std::string manifest = "kind: ConfigMap\na0: &a0 [x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 12; ++i) {
    manifest += fmt::format("a{0}: &a{0} [*a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}]\n", i, i - 1);
  }
  base::Result<std::vector<Resource>> r = ParseManifest(manifest);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.status().message(), HasSubstr("manifest document 1 holds more than"));
}

TEST(CompareTest, OrderAndSummary) {
  const std::string a = "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: a}\ndata: {k: one}\n";
  const std::string b = "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: b}\n";
  const std::string bInOther = "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: b, namespace: other}\n";
  const std::string c = "apiVersion: apps/v1\nkind: Deployment\nmetadata: {name: c}\n";
  EXPECT_EQ(compare(a + "---\n" + b, a + "---\n" + b), "no changes\n");
  EXPECT_EQ(compare("", ""), "no changes\n");
  // The namespace is part of the key, and so is the apiVersion.
  EXPECT_EQ(compare(b + "---\n" + c, bInOther + "---\n" + "apiVersion: apps/v2\nkind: Deployment\nmetadata: {name: c}\n"),
            "ConfigMap other/b (v1): added\nDeployment c (apps/v2): added\n"
            "ConfigMap b (v1): removed\nDeployment c (apps/v1): removed\n2 to add, 0 to change, 2 to remove\n");
  // A quoted "true" is not the boolean true.
  EXPECT_EQ(compare("kind: A\nmetadata: {name: x}\nv: true\n", "kind: A\nmetadata: {name: x}\nv: \"true\"\n", 0),
            "A x (): changed\n@@ -4 +4 @@\n-v: true\n+v: \"true\"\n0 to add, 1 to change, 0 to remove\n");
}

}  // namespace
}  // namespace verdaline::diff
