// The comparison of two manifests: keys, Lists, the masking of Secrets, the
// report's order and summary, and the report held against the one every
// document parsed and written again gave (reference.h).
#include "internal/diff/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "internal/diff/mask.h"
#include "internal/diff/reference.h"
#include "internal/diff/samples.h"

namespace verdaline::diff {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A failed parse is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a function
// that returns a value; the test then goes on with an empty list.
std::vector<Resource> parse(const std::string& manifest) {
  base::Result<std::vector<Resource>> r = ParseManifest(manifest);
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? *r : std::vector<Resource>{};
}

// Runs the whole path from manifest text to uncoloured report text. A failed comparison gives "",
// which differs from every real report, as those end with a summary line.
std::string compare(const std::string& before, const std::string& after, int context = 3) {
  base::Result<Report> r = Compare(parse(before), parse(after), {context, false});
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? r->text : "";
}

// Four documents give three resources: the first holds just a comment and parses as null, the List
// opens into two, and the last repeats the key of ConfigMap web/a, so it replaces that document at
// index 0 instead of adding a fourth entry.
TEST(ParseManifestTest, KeysListsAndEmptyDocuments) {
  std::vector<Resource> got = parse(
      "---\n# Source: c/templates/a.yaml\n---\napiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: a\n"
      "  namespace: web\n---\napiVersion: v1\nkind: List\nitems:\n"
      "  - {apiVersion: v1, kind: Secret, metadata: {name: s}}\n"
      "  - {apiVersion: rbac.authorization.k8s.io/v1, kind: ClusterRole, metadata: {name: r}}\n"
      "---\napiVersion: v1\nkind: ConfigMap\nmetadata: {name: a, namespace: web}\ndata: {last: one}\n");
  // ASSERT stops the test here, because the lines below index the vector up to 2.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].key.String(), "ConfigMap web/a (v1)");
  EXPECT_EQ(got[0].doc["data"]["last"].Scalar(), "one") << "a repeated resource keeps its last document";
  EXPECT_EQ(got[1].key.String(), "Secret s (v1)");
  EXPECT_EQ(got[2].key.String(), "ClusterRole r (rbac.authorization.k8s.io/v1)");
}

// The first manifest fails in the YAML parser, the second in the check that each document is a
// mapping, where documents are numbered from 1. Both hold a stand-out value next to the error,
// which must not turn up in the message.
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

// The two Secrets differ key by key: `same` is equal, `changed` has another value, `gone` is here
// alone and `new` is in the after side alone. The `pem` texts differ in one line of four.
const std::string kSecretBefore =
    "apiVersion: v1\nkind: Secret\nmetadata: {name: s}\n"
    "data:\n  same: c2FtZS12YWx1ZQ==\n  changed: b2xkLXZhbHVl\n  gone: Z29uZS12YWx1ZQ==\n"
    "stringData:\n  pem: |\n    -----BEGIN-----\n    old-line-one\n    old-line-two\n    -----END-----\n";
const std::string kSecretAfter =
    "apiVersion: v1\nkind: Secret\nmetadata: {name: s}\n"
    "data:\n  same: c2FtZS12YWx1ZQ==\n  changed: bmV3LXZhbHVl\n  new: bmV3LWtleQ==\n"
    "stringData:\n  pem: |\n    -----BEGIN-----\n    new-line-one\n    old-line-two\n    -----END-----\n";

TEST(MaskSecretsTest, MarkersTellWhatChangedAndNoValueIsLeft) {
  // A context of 20 exceeds the ten lines of either side, so the one hunk shows the whole
  // document, unchanged keys included.
  std::string report = compare(kSecretBefore, kSecretAfter, 20);
  // The two sides of `changed` get different markers, which is what makes the line diff report it
  // once the values are gone. The `pem` block shrinks to one line, so not even its number of lines
  // shows.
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

/// Two manifests as helm prints them, before and after an upgrade.
struct Fixture {
  std::string name, before, after;
};

std::string helmDoc(const std::string& source, const std::string& body) {
  return "---\n# Source: shop/templates/" + source + "\n" + body;
}

std::vector<Fixture> fixtures() {
  using namespace samples;
  const std::string secretBefore = helmDoc("secret.yaml",
      "apiVersion: v1\nkind: Secret\nmetadata:\n  name: db\ntype: Opaque\ndata:\n  same: c2FtZQ==\n"
      "  changed: b2xkLXZhbHVl\n  gone: Z29uZQ==\nstringData:\n  config.yaml: |\n    user: shop\n"
      "    password: old-hunter\n");
  const std::string secretAfter = helmDoc("secret.yaml",
      "apiVersion: v1\nkind: Secret\nmetadata:\n  name: db\ntype: Opaque\ndata:\n  same: c2FtZQ==\n"
      "  changed: bmV3LXZhbHVl\n  new: bmV3LWtleQ==\nstringData:\n  config.yaml: |\n    user: shop\n"
      "    password: new-hunter\n");
  return {
      {"a Deployment's image, replicas and checksum", Deployment(1, 0) + Service(2, 0),
       Deployment(1, 1) + Service(2, 0)},
      {"a ConfigMap's files", ConfigMap(3, 0), ConfigMap(3, 1)},
      {"Secrets: values changed, keys added and removed, one Secret added", secretBefore,
       secretAfter + Secret(9, 1)},
      {"a List and its items", List(4, 0), List(4, 1)},
      {"a CustomResourceDefinition's schema and its objects", WidgetDefinition(5, 0) + Widget(6, 0),
       WidgetDefinition(5, 1) + Widget(6, 1)},
      {"resources added, removed and moved to another namespace or apiVersion",
       Service(1, 0) + ConfigMap(2, 0) + Widget(3, 0),
       ConfigMap(2, 0) + helmDoc("service.yaml", "apiVersion: v1\nkind: Service\nmetadata:\n  name: shop-1\n"
                                                 "  namespace: other\n") +
           helmDoc("widget.yaml", "apiVersion: example.com/v2\nkind: Widget\nmetadata:\n  name: widget-3\n") +
           Deployment(7, 0)},
      {"a release installed for the first time", "", Manifest(8000)},
      {"a release whose chart renders nothing now", Manifest(8000), ""},
      {"empty templates and documents of comments", "---\n# Source: shop/templates/empty.yaml\n" + Service(1, 0),
       "---\n# Source: shop/templates/empty.yaml\n---\n---\n# only a comment\n" + Service(1, 1)},
      {"documents the plain reading leaves to yaml-cpp",
       helmDoc("odd.yaml", "kind: ConfigMap\nmetadata: {name: odd}\nbase: &b {x: 1}\nuse: *b\n") +
           helmDoc("dup.yaml", "kind: ConfigMap\nmetadata:\n  name: dup\nkind: Secret\ndata:\n  k: c2VjcmV0\n") +
           helmDoc("tab.yaml", "kind: A\nmetadata:\n  name: t\nv: a\tb\n"),
       helmDoc("odd.yaml", "kind: ConfigMap\nmetadata: {name: odd}\nbase: &b {x: 2}\nuse: *b\n") +
           helmDoc("dup.yaml", "kind: ConfigMap\nmetadata:\n  name: dup\nkind: Secret\ndata:\n  k: b3RoZXI=\n") +
           helmDoc("tab.yaml", "kind: A\nmetadata:\n  name: t\nv: a\tc\n")},
      {"a manifest yaml-cpp splits otherwise, parsed whole", Service(1, 0) + "--- # a comment\n" + ConfigMap(2, 0),
       Service(1, 1) + "--- # a comment\n" + ConfigMap(2, 1)},
      {"carriage returns", "kind: A\r\nmetadata:\r\n  name: a\r\nv: 1\r\n", "kind: A\nmetadata:\n  name: a\nv: 2\n"},
      {"a resource given twice keeps its last document", Service(1, 0) + ConfigMap(2, 0) + Service(1, 1),
       Service(1, 1) + ConfigMap(2, 1)},
      {"a large chart with a few changes", Manifest(120000), Manifest(120000, {0, 9, 19, 44, 70})},
      {"every line of a large resource", LargeConfigMap(40000, 0), LargeConfigMap(40000, 1)},
  };
}

std::vector<Style> styles(const base::Secrets* secrets) {
  return {{3, false, nullptr}, {0, true, nullptr}, {10, false, secrets}, {1, true, secrets}};
}

base::Result<Report> readAndCompare(const std::string& before, const std::string& after, const Style& style) {
  base::Result<std::vector<Resource>> a = ReadManifest(before);
  if (!a.ok()) return a.status();
  base::Result<std::vector<Resource>> b = ReadManifest(after);
  if (!b.ok()) return b.status();
  return Compare(std::move(*a), std::move(*b), style);
}

// Whether the report of the two, or the failure, is the reference's; true
// where both made a report.
bool expectSameReport(const std::string& name, const std::string& before, const std::string& after,
                      const Style& style) {
  base::Result<Report> now = readAndCompare(before, after, style);
  base::Result<Report> then = reference::CompareManifests(before, after, style);
  EXPECT_EQ(now.ok(), then.ok()) << name << ": " << (now.ok() ? then : now).status().message();
  if (!now.ok() || !then.ok()) {
    EXPECT_EQ(now.status().message(), then.status().message()) << name;
    return false;
  }
  EXPECT_EQ(now->text, then->text) << name;
  EXPECT_EQ(now->summary.String(), then->summary.String()) << name;
  return true;
}

// Each resource in the same place, with the same text, and each Secret kept
// as a source that parses to the document ParseManifest gives.
TEST(ReadManifestTest, GivesTheResourcesParsingGives) {
  size_t sources = 0, texts = 0;
  for (const Fixture& f : fixtures()) {
    for (const std::string* manifest : {&f.before, &f.after}) {
      base::Result<std::vector<Resource>> read = ReadManifest(*manifest);
      base::Result<std::vector<Resource>> parsed = ParseManifest(*manifest);
      ASSERT_EQ(read.ok(), parsed.ok()) << f.name;
      if (!read.ok()) continue;
      ASSERT_EQ(read->size(), parsed->size()) << f.name;
      for (size_t i = 0; i < read->size(); ++i) {
        const Resource& r = (*read)[i];
        EXPECT_EQ(r.key, (*parsed)[i].key) << f.name;
        // A manifest parsed whole has every resource parsed; a Secret is never a text.
        EXPECT_TRUE(r.key.kind != "Secret" || r.source || r.Parsed()) << f.name;
        base::Result<Resource> whole = ParseSource(r);
        ASSERT_TRUE(whole.ok()) << whole.status().message();
        sources += r.source;
        texts += !r.source && !r.Parsed();
        EXPECT_EQ(whole->Parsed() ? ToYAML(whole->doc) : whole->text, ToYAML((*parsed)[i].doc)) << f.name;
      }
    }
  }
  EXPECT_GT(sources, 5u);
  EXPECT_GT(texts, 100u);
}

TEST(CompareTest, ReportsAsEveryDocumentParsedReported) {
  base::Secrets secrets;
  secrets.Add("shop-7");
  secrets.Add("registry.example.com");
  for (const Fixture& f : fixtures()) {
    for (const Style& style : styles(&secrets)) expectSameReport(f.name, f.before, f.after, style);
  }
}

TEST(CompareTest, NoValueOfASecretIsInTheReport) {
  for (const Fixture& f : fixtures()) {
    base::Result<Report> report = readAndCompare(f.before, f.after, {3, false});
    ASSERT_TRUE(report.ok()) << f.name;
    for (const char* value : {"hunter", "b2xkLXZhbHVl", "bmV3LXZhbHVl", "Z29uZQ", "bmV3LWtleQ", "c2VjcmV0", "b3RoZXI",
                              "c2VjcmV0LXZhbHVl", "c2hvcA"}) {
      EXPECT_THAT(report->text, Not(HasSubstr(value))) << f.name;
    }
  }
}

/// An output stream that takes `room` bytes and fails after that.
class ShortOutput : public base::OutputStream {
 public:
  explicit ShortOutput(size_t room) : room_(room) {}
  base::Status Write(std::string_view data) override {
    ++writes;
    if (data.size() > room_) return base::Status::Error("write standard output: no space left on device");
    room_ -= data.size();
    return base::Status();
  }
  size_t writes = 0;

 private:
  size_t room_;
};

// Written as it is made, the report is the same, in pieces; a write that
// fails fails the comparison.
TEST(CompareTest, AReportWrittenAsItIsMadeIsTheSame) {
  const std::string before = samples::LargeConfigMap(300000, 0), after = samples::LargeConfigMap(300000, 1);
  base::Result<Report> whole = readAndCompare(before, after, {3, true});
  ASSERT_TRUE(whole.ok());
  base::StringOutput out;
  base::Result<Report> written = Compare(*ReadManifest(before), *ReadManifest(after), {3, true}, out);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(out.str(), whole->text);
  EXPECT_EQ(written->text, "");
  EXPECT_EQ(written->summary.String(), "0 to add, 1 to change, 0 to remove");

  ShortOutput roomy(SIZE_MAX);
  ASSERT_TRUE(Compare(*ReadManifest(before), *ReadManifest(after), {3, true}, roomy).ok());
  EXPECT_GT(roomy.writes, whole->text.size() / (128 * 1024)) << "the report goes in pieces";

  ShortOutput full(100000);
  base::Result<Report> failed = Compare(*ReadManifest(before), *ReadManifest(after), {3, true}, full);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().message(), "write standard output: no space left on device");
  EXPECT_EQ(full.writes, 2u) << "nothing is written after a failed write";
}

// Random edits of a chart's manifest, some of which break its YAML: the
// report, or the failure, is the one parsing every document gives.
TEST(CompareTest, RandomEditsReportAsEveryDocumentParsedReported) {
  const std::string before = samples::Manifest(30000);
  std::mt19937 rng(99);
  const char* edits[] = {"-x", "-y", "0", " # c", "\tx", ": y", "\n  extra: 1", "\n- item", "\nkind: Secret", "'"};
  int reported = 0;
  for (int round = 0; round < 80; ++round) {
    std::string after = before;
    for (int n = 0; n < 1 + round % 2; ++n) {
      size_t at = after.find('\n', rng() % after.size());
      if (at == std::string::npos) continue;
      after.insert(at, edits[rng() % std::size(edits)]);
    }
    reported += expectSameReport(fmt::format("round {}", round), before, after,
                                 {static_cast<int>(round % 5), round % 2 == 1});
  }
  // Many edits keep the YAML readable, many do not.
  EXPECT_GT(reported, 15);
  EXPECT_LT(reported, 80);
}

}  // namespace
}  // namespace verdaline::diff
