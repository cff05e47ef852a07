// The resources of a helm manifest: its documents, a List opened into its
// items, each resource keyed by apiVersion, kind, namespace and name, the
// identity under which the cluster stores it. A document is read by its own
// lines where it can be (plainyaml.h), and parsed with yaml-cpp where it must:
// a Secret, whose values are masked on the parsed document; an object with
// items; and whatever the plain reader leaves to yaml-cpp.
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

/// One resource of a manifest: parsed, read by its text, or, for a Secret,
/// kept as its source, to be parsed when it is compared.
struct Resource {
  Key key;
  YAML::Node doc;       ///< the parsed document, a mapping; null where it is not parsed
  std::string text;     ///< where the document was read plainly, what ToYAML makes of it
  bool source = false;  ///< `text` is the Secret's document as the manifest gives it

  /// Whether the document was parsed.
  bool Parsed() const { return doc.IsMap(); }
};

/// The resources of `manifest`, in its order; empty documents are skipped, and
/// a resource that appears twice keeps its last document in its first place.
/// Each document is parsed.
base::Result<std::vector<Resource>> ParseManifest(std::string_view manifest);

/// The resources of `manifest` as ParseManifest gives them, with each
/// document that needs no parsing read by its text instead: the same keys,
/// the same texts, and the same failures. A Secret it could read is kept as
/// its source (ParseSource parses it), which takes a fraction of the memory
/// of the parsed document.
base::Result<std::vector<Resource>> ReadManifest(std::string_view manifest);

/// The resource `r` parsed where it is kept as its source, as ParseManifest
/// parses its document; `r` itself otherwise.
base::Result<Resource> ParseSource(const Resource& r);

}  // namespace verdaline::diff
