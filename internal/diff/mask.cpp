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

// Replaces the value `node` by `marker`, written plain however it was quoted.
void mark(YAML::Node node, std::string_view marker) {
  node = std::string(marker);
  node.SetTag("?");
}

bool present(const YAML::Node& node) { return node && !node.IsNull(); }

// Marks every value of `field`, or the field as one value if it is not a mapping.
void markAll(const YAML::Node& field, std::string_view marker) {
  if (!present(field)) return;
  if (!field.IsMap()) return mark(field, marker);
  for (auto entry : field) mark(entry.second, marker);
}

// The field of a Secret that is on both sides. A field that is not a mapping
// is masked as one value; a side without the field has no keys there.
void maskPair(const YAML::Node& before, const YAML::Node& after) {
  const bool hasBefore = present(before), hasAfter = present(after);
  if (hasBefore && hasAfter && before.IsMap() && after.IsMap()) {
    // Every comparison is made before the first value is replaced.
    std::map<std::string, std::string_view> afterMarkers;
    for (auto entry : before) {
      const std::string key = entry.first.Scalar();
      const YAML::Node other = after[key];
      if (other) afterMarkers[key] = same(entry.second, other) ? kMasked : kMaskedChanged;
      mark(entry.second, other ? kMasked : kMaskedRemoved);
    }
    for (auto entry : after) {
      auto marker = afterMarkers.find(entry.first.Scalar());
      mark(entry.second, marker == afterMarkers.end() ? kMaskedAdded : marker->second);
    }
  } else if (hasBefore && hasAfter) {
    bool equal = same(before, after);
    mark(before, kMasked);
    mark(after, equal ? kMasked : kMaskedChanged);
  } else {
    markAll(before, kMaskedRemoved);
    markAll(after, kMaskedAdded);
  }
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
    for (const char* name : kSecretFields) {
      if (found == deployed.end()) {
        markAll(r.doc[name], kMasked);
      } else {
        maskPair(found->second[name], r.doc[name]);
      }
    }
    if (found != deployed.end()) deployed.erase(found);
  }
  // A Secret that the upgrade would remove.
  for (auto& [key, doc] : deployed) {
    for (const char* name : kSecretFields) markAll(doc[name], kMasked);
  }
}

}  // namespace verdaline::diff
