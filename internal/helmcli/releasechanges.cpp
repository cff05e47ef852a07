#include "internal/helmcli/releasechanges.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "internal/helmcli/helmjson.h"

namespace verdaline::helmcli {

namespace {

using nlohmann::json;

// A member that is absent, null or empty: charts without annotations or
// dependencies, and releases without values, print any of the three.
bool empty(const json* j) { return j == nullptr || j->is_null() || (j->is_structured() && j->empty()); }

bool same(const json* a, const json* b) { return (empty(a) && empty(b)) || (a != nullptr && b != nullptr && *a == *b); }

std::string text(const json& j, const char* key) { return StringMember(j, key).value_or(""); }

// The chart as `helm get metadata` names it (chart, version, appVersion),
// against the dry run's .chart.metadata (name, version, appVersion).
bool sameChart(const json& metadata, const json& chart) {
  return text(metadata, "chart") == text(chart, "name") && text(metadata, "version") == text(chart, "version") &&
         text(metadata, "appVersion") == text(chart, "appVersion") &&
         same(Member(metadata, "annotations"), Member(chart, "annotations")) &&
         same(Member(metadata, "dependencies"), Member(chart, "dependencies"));
}

// Each hook's file and manifest, in helm's order. The rest of a hook's
// record is read from its manifest (events, weight, policies) or tells how
// it last ran.
std::vector<std::pair<std::string, std::string>> hooks(const json& release) {
  std::vector<std::pair<std::string, std::string>> found;
  const json* all = Member(release, "hooks");
  if (all == nullptr || !all->is_array()) return found;
  for (const json& hook : *all) found.emplace_back(text(hook, "path"), text(hook, "manifest"));
  return found;
}

std::string notes(const json& release) {
  const json* info = Member(release, "info");
  return info != nullptr ? text(*info, "notes") : "";
}

}  // namespace

base::Result<std::vector<std::string>> ReleaseChanges(const DeployedRelease& deployed, std::string_view dryRun) {
  base::Result<json> status = ParseHelmJSON(deployed.status, "helm status");
  if (!status.ok()) return status.status();
  base::Result<json> metadata = ParseHelmJSON(deployed.metadata, "helm get metadata");
  if (!metadata.ok()) return metadata.status();
  base::Result<json> upgrade = ParseHelmJSON(dryRun, "the upgrade's dry run");
  if (!upgrade.ok()) return upgrade.status();
  const json* chart = Member(*upgrade, "chart");
  const json* chartMetadata = chart != nullptr ? Member(*chart, "metadata") : nullptr;
  if (chartMetadata == nullptr || !chartMetadata->is_object() || Member(*upgrade, "manifest") == nullptr) {
    return base::Status::Error("the upgrade's dry run printed no .chart.metadata and .manifest");
  }
  std::vector<std::string> changes;
  if (!sameChart(*metadata, *chartMetadata)) changes.emplace_back("the chart");
  if (!same(Member(*status, "config"), Member(*upgrade, "config"))) changes.emplace_back("the values");
  if (text(*status, "manifest") != text(*upgrade, "manifest")) changes.emplace_back("the manifest");
  if (hooks(*status) != hooks(*upgrade)) changes.emplace_back("the hooks");
  if (notes(*status) != notes(*upgrade)) changes.emplace_back("the notes");
  return changes;
}

}  // namespace verdaline::helmcli
