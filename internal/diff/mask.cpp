#include "internal/diff/mask.h"

#include <map>
#include <string>

namespace verdaline::diff {

namespace {

constexpr const char* kSecretFields[] = {"data", "stringData"};

bool same(const YAML::Node& a, const YAML::Node& b) {
  if (a.IsScalar() && b.IsScalar()) return a.Scalar() == b.Scalar();
  return YAML::Dump(a) == YAML::Dump(b);
}

// A field that is not a mapping is masked as one value.
void maskField(YAML::Node before, YAML::Node after) {
  const bool hasBefore = before && !before.IsNull();
  const bool hasAfter = after && !after.IsNull();
  if (hasBefore && hasAfter && before.IsMap() && after.IsMap()) {
    // Every comparison is made before the first value is replaced.
    const YAML::Node afterValues = after;
    std::map<std::string, std::string_view> afterMarkers;
    for (auto entry : before) {
      const std::string key = entry.first.Scalar();
      const YAML::Node other = afterValues[key];
      if (other) afterMarkers[key] = same(entry.second, other) ? kMasked : kMaskedChanged;
      entry.second = std::string(other ? kMasked : kMaskedRemoved);
    }
    for (auto entry : after) {
      auto marker = afterMarkers.find(entry.first.Scalar());
      entry.second = std::string(marker == afterMarkers.end() ? kMaskedAdded : marker->second);
    }
    return;
  }
  if (hasBefore && hasAfter) {
    bool equal = same(before, after);
    before = std::string(kMasked);
    after = std::string(equal ? kMasked : kMaskedChanged);
    return;
  }
  if (hasBefore) before = std::string(kMasked);
  if (hasAfter) after = std::string(kMasked);
}

}  // namespace

void MaskSecrets(std::vector<Resource>& before, std::vector<Resource>& after) {
  std::map<Key, YAML::Node> deployed;
  for (Resource& r : before) {
    if (r.key.kind == "Secret") deployed.emplace(r.key, r.doc);
  }
  for (Resource& r : after) {
    if (r.key.kind != "Secret") continue;
    auto found = deployed.find(r.key);
    YAML::Node old = found == deployed.end() ? YAML::Node(YAML::NodeType::Map) : found->second;
    for (const char* name : kSecretFields) {
      if (old[name] || r.doc[name]) maskField(old[name], r.doc[name]);
    }
    if (found != deployed.end()) deployed.erase(found);
  }
  // A Secret that the upgrade would remove.
  for (auto& [key, doc] : deployed) {
    for (const char* name : kSecretFields) {
      if (doc[name]) maskField(doc[name], YAML::Node());
    }
  }
}

}  // namespace verdaline::diff
