// The resources of a helm manifest: its YAML documents parsed, a List opened
// into its items, and each resource keyed by apiVersion, kind, namespace and
// name, the identity under which the cluster stores it.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "internal/base/status.h"

namespace verdaline::diff {

/// What identifies a resource; the namespace is empty where the manifest gives none.
struct Key {
  std::string apiVersion;
  std::string kind;
  std::string namespace_;
  std::string name;

  auto operator<=>(const Key&) const = default;
  /// "KIND NAMESPACE/NAME (APIVERSION)", without "NAMESPACE/" when there is none.
  std::string String() const;
};

/// One resource of a manifest.
struct Resource {
  Key key;
  YAML::Node doc;  ///< the parsed document, a mapping
};

/// The resources of `manifest`, in its order; empty documents are skipped, and
/// a resource that appears twice keeps its last document in its first place.
base::Result<std::vector<Resource>> ParseManifest(std::string_view manifest);

/// The `manifest` field of the release that `helm upgrade --output json` prints.
base::Result<std::string> ReleaseManifest(std::string_view json);

}  // namespace verdaline::diff
