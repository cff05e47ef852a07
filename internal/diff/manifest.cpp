#include "internal/diff/manifest.h"

#include <fmt/format.h>

#include <map>

namespace verdaline::diff {

namespace {

std::string field(const YAML::Node& map, const char* name) {
  YAML::Node value = map[name];
  return value && value.IsScalar() ? value.Scalar() : std::string();
}

Key keyOf(const YAML::Node& doc) {
  YAML::Node meta = doc["metadata"];
  Key key{field(doc, "apiVersion"), field(doc, "kind"), {}, {}};
  if (meta && meta.IsMap()) {
    key.namespace_ = field(meta, "namespace");
    key.name = field(meta, "name");
  }
  return key;
}

// An object with a list of items is applied as its items, whatever its kind
// says (the Kubernetes client decodes any such object as a list), so each
// item is a resource of its own.
bool isList(const YAML::Node& doc) {
  YAML::Node items = doc["items"];
  return items && items.IsSequence();
}

/// The most nodes a manifest may hold, each use of an alias counted again:
/// far more than a real chart renders, and few enough that aliases nested
/// in aliases cannot make the walk take forever.
constexpr size_t kMaxNodes = size_t{4} << 20;

/// Leaves each key of a mapping once, holding the value given last, as helm
/// reads a manifest when it applies it: a template that writes `kind` or
/// `data` twice gets the last one applied. The document is changed in place,
/// since yaml-cpp makes a copy cost time that grows with the document.
class LastWins {
 public:
  /// False when the document has more than kMaxNodes.
  bool Apply(YAML::Node node) {
    if (++visited_ > kMaxNodes) return false;
    if (node.IsSequence()) {
      for (YAML::Node item : node) {
        if (!Apply(item)) return false;
      }
      return true;
    }
    if (!node.IsMap()) return true;
    std::map<std::string, size_t> count;
    for (auto entry : node) {
      if (!Apply(entry.second)) return false;
      if (entry.first.IsScalar()) ++count[entry.first.Scalar()];
    }
    // remove() takes the first entry of a key, so the last one stays.
    for (const auto& [key, n] : count) {
      for (size_t i = 1; i < n; ++i) node.remove(key);
    }
    return true;
  }

 private:
  size_t visited_ = 0;
};

class Collector {
 public:
  base::Status Add(const YAML::Node& given, size_t number) {
    if (given.IsNull()) return base::Status();
    if (!given.IsMap()) return base::Status::Error(fmt::format("manifest document {} is not a mapping", number));
    if (!LastWins().Apply(given)) {
      return base::Status::Error(
          fmt::format("manifest document {} holds more than {} nodes, aliases counted at each use", number, kMaxNodes));
    }
    return add(given, number);
  }
  std::vector<Resource> Take() { return std::move(resources_); }

 private:
  base::Status add(const YAML::Node& doc, size_t number) {
    if (doc.IsNull()) return base::Status();
    if (!doc.IsMap()) return base::Status::Error(fmt::format("manifest document {} is not a mapping", number));
    if (isList(doc)) {
      for (const YAML::Node& item : doc["items"]) {
        if (base::Status s = add(item, number); !s.ok()) return s;
      }
      return base::Status();
    }
    Key key = keyOf(doc);
    auto [at, added] = index_.try_emplace(key, resources_.size());
    if (added) {
      resources_.push_back({std::move(key), doc});
    } else {
      resources_[at->second].doc = doc;
    }
    return base::Status();
  }

  std::vector<Resource> resources_;
  std::map<Key, size_t> index_;
};

}  // namespace

std::string Key::String() const {
  std::string where = namespace_.empty() ? name : namespace_ + "/" + name;
  return fmt::format("{} {} ({})", kind, where, apiVersion);
}

// yaml-cpp reports where a document fails to parse, never the text itself,
// so a message cannot carry a value from the manifest into the log.
base::Result<std::vector<Resource>> ParseManifest(std::string_view manifest) {
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(std::string(manifest));
  } catch (const YAML::Exception& e) {
    return base::Status::Error(fmt::format("parsing the manifest: {}", e.what()));
  }
  Collector all;
  try {
    for (size_t i = 0; i < docs.size(); ++i) {
      if (base::Status s = all.Add(docs[i], i + 1); !s.ok()) return s;
    }
  } catch (const YAML::Exception& e) {
    return base::Status::Error(fmt::format("reading the manifest: {}", e.what()));
  }
  return all.Take();
}

// JSON is YAML, so the one parser reads both.
base::Result<std::string> ReleaseManifest(std::string_view json) {
  try {
    YAML::Node release = YAML::Load(std::string(json));
    if (!release.IsMap() || !release["name"]) return base::Status::Error("helm printed no release");
    // Go leaves an empty manifest out of the JSON.
    YAML::Node manifest = release["manifest"];
    if (!manifest) return std::string();
    if (!manifest.IsScalar()) return base::Status::Error("the release's manifest is not a text");
    return manifest.Scalar();
  } catch (const YAML::Exception& e) {
    return base::Status::Error(fmt::format("reading helm's release: {}", e.what()));
  }
}

}  // namespace verdaline::diff
