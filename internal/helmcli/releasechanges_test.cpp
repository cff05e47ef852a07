// Whether an upgrade would change a release, from the JSON helm prints.
#include "internal/helmcli/releasechanges.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

namespace verdaline::helmcli {
namespace {

using nlohmann::json;

/// `helm status --output json` of revision 3, as Helm 3.17 prints it.
json status() {
  return json::parse(R"({"name":"rel","info":{"first_deployed":"2026-12-20T17:00:00Z",
    "last_deployed":"2026-12-20T17:40:05Z","deleted":"","description":"Upgrade complete","status":"deployed",
    "notes":"visit http://rel\n"},"config":{"greeting":"hi","count":2,"password":"s3cret-value"},
    "manifest":"---\n# Source: c/templates/cm.yaml\napiVersion: v1\nkind: ConfigMap\n",
    "hooks":[{"name":"rel-hook","kind":"Job","path":"c/templates/hook.yaml","manifest":"kind: Job\n",
      "events":["pre-upgrade"],"last_run":{"started_at":"2026-12-20T17:40:01Z","completed_at":"2026-12-20T17:40:04Z",
      "phase":"Succeeded"}}],"version":3,"namespace":"prod"})");
}

/// `helm get metadata --output json` of that revision.
json metadata() {
  return json::parse(R"({"name":"rel","chart":"c","version":"0.1.0","appVersion":"1.0","annotations":{"team":"web"},
    "dependencies":[{"name":"common","version":"2.0.0","repository":"@common","enabled":true}],"namespace":"prod",
    "revision":3,"status":"deployed","deployedAt":"2026-12-20T17:40:05Z"})");
}

/// The dry run of an upgrade that changes nothing, as Helm 4 prints it.
json dryRun() {
  json d = status();
  d["info"]["status"] = "pending-upgrade";
  d["info"]["description"] = "Dry run complete";
  d["info"]["last_deployed"] = "2026-12-21T09:00:00Z";
  d["hooks"][0]["last_run"] = {{"phase", ""}};
  d["version"] = 4;
  d["apply_method"] = "ssa";
  d["chart"] = json::parse(R"({"metadata":{"name":"c","version":"0.1.0","apiVersion":"v2","appVersion":"1.0",
    "annotations":{"team":"web"},"dependencies":[{"name":"common","version":"2.0.0","repository":"@common",
    "enabled":true}]},"templates":[],"values":{"greeting":"hello"}})");
  return d;
}

TEST(ReleaseChangesTest, NamesEachPartTheUpgradeWouldChangeAndNothingElse) {
  using Edit = std::function<void(json& status, json& metadata, json& dryRun)>;
  struct Case {
    const char* what;
    Edit edit;
    std::vector<std::string> want;
  } cases[] = {
      {"the same release, only what the dry run itself changes", [](json&, json&, json&) {}, {}},
      {"a new chart version renders the same manifest",
       [](json&, json&, json& d) { d["chart"]["metadata"]["version"] = "0.1.1"; }, {"the chart"}},
      {"another chart of the same version", [](json&, json&, json& d) { d["chart"]["metadata"]["name"] = "d"; },
       {"the chart"}},
      {"a new app version", [](json&, json&, json& d) { d["chart"]["metadata"]["appVersion"] = "1.1"; },
       {"the chart"}},
      {"an app version added", [](json&, json& m, json&) { m.erase("appVersion"); }, {"the chart"}},
      {"an annotation", [](json&, json&, json& d) { d["chart"]["metadata"]["annotations"]["team"] = "db"; },
       {"the chart"}},
      {"a dependency's version",
       [](json&, json&, json& d) { d["chart"]["metadata"]["dependencies"][0]["version"] = "2.0.1"; }, {"the chart"}},
      {"no annotations nor dependencies, printed or not",
       [](json&, json& m, json& d) {
         m.erase("annotations");
         m["dependencies"] = nullptr;
         d["chart"]["metadata"]["annotations"] = json::object();
         d["chart"]["metadata"].erase("dependencies");
       },
       {}},
      {"a changed value", [](json&, json&, json& d) { d["config"]["greeting"] = "hey"; }, {"the values"}},
      {"a changed secret value", [](json&, json&, json& d) { d["config"]["password"] = "n3w-value"; },
       {"the values"}},
      {"a value added", [](json&, json&, json& d) { d["config"]["extra"] = true; }, {"the values"}},
      {"a value removed", [](json&, json&, json& d) { d["config"].erase("count"); }, {"the values"}},
      {"a number as helm kept it and as --set gives it", [](json& s, json&, json&) { s["config"]["count"] = 2.0; },
       {}},
      {"the chart's defaults alone are no value given",
       [](json&, json&, json& d) { d["chart"]["values"]["greeting"] = "howdy"; }, {}},
      {"no values, printed as null or not at all",
       [](json& s, json&, json& d) {
         s["config"] = nullptr;
         d.erase("config");
       },
       {}},
      {"values given for the first time",
       [](json& s, json&, json&) { s.erase("config"); }, {"the values"}},
      {"the manifest", [](json&, json&, json& d) { d["manifest"] = "---\nkind: Secret\n"; }, {"the manifest"}},
      {"a hook's manifest", [](json&, json&, json& d) { d["hooks"][0]["manifest"] = "kind: Pod\n"; }, {"the hooks"}},
      {"a hook's file", [](json&, json&, json& d) { d["hooks"][0]["path"] = "c/templates/job.yaml"; }, {"the hooks"}},
      {"a hook added", [](json&, json&, json& d) { d["hooks"].push_back(d["hooks"][0]); }, {"the hooks"}},
      {"a hook removed", [](json& s, json&, json& d) { s["hooks"].push_back(s["hooks"][0]); d.erase("hooks"); },
       {"the hooks"}},
      {"the notes", [](json&, json&, json& d) { d["info"]["notes"] = "visit https://rel\n"; }, {"the notes"}},
      {"everything, in order",
       [](json&, json&, json& d) {
         d["info"]["notes"] = "";
         d["hooks"] = json::array();
         d["manifest"] = "";
         d["config"] = json::object();
         d["chart"]["metadata"]["version"] = "9.9.9";
       },
       {"the chart", "the values", "the manifest", "the hooks", "the notes"}},
  };
  for (const Case& c : cases) {
    json s = status(), m = metadata(), d = dryRun();
    c.edit(s, m, d);
    const std::string st = s.dump(), md = m.dump(), dr = d.dump();
    base::Result<std::vector<std::string>> got = ReleaseChanges({st, md}, dr);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.status().message();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(ReleaseChangesTest, TextsThatAreNotHelmsJSONFailNamingTheCommandNeverTheText) {
  const std::string st = status().dump(), md = metadata().dump(), dr = dryRun().dump();
  json noChart = dryRun();
  noChart.erase("chart");
  json noManifest = dryRun();
  noManifest.erase("manifest");
  const std::string secretText = "password: s3cret-value";
  struct Case {
    std::string status, metadata, dryRun, message;
  } cases[] = {
      {secretText, md, dr, "helm status printed no JSON"},
      {st, secretText, dr, "helm get metadata printed no JSON"},
      {st, md, secretText, "the upgrade's dry run printed no JSON"},
      {st, md, std::string(kMaxJSONNesting + 1, '['), "the upgrade's dry run printed JSON nested deeper than 512 levels"},
      {st, md, noChart.dump(), "the upgrade's dry run printed no .chart.metadata and .manifest"},
      {st, md, noManifest.dump(), "the upgrade's dry run printed no .chart.metadata and .manifest"},
      {st, md, "[]", "the upgrade's dry run printed no .chart.metadata and .manifest"},
  };
  for (const Case& c : cases) {
    base::Result<std::vector<std::string>> got = ReleaseChanges({c.status, c.metadata}, c.dryRun);
    ASSERT_FALSE(got.ok()) << c.message;
    EXPECT_EQ(got.status().message(), c.message);
  }
}

}  // namespace
}  // namespace verdaline::helmcli
