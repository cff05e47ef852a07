#include "internal/diff/manifest.h"

#include <fmt/format.h>

#include <map>

#include "internal/diff/plainyaml.h"
#include "internal/diff/yamltext.h"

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
  /// With `texts`, every resource but a Secret is kept as its text at once,
  /// not as the parsed document, which takes many times the memory.
  explicit Collector(bool texts = false) : texts_(texts) {}

  base::Status Add(const YAML::Node& given, size_t number) {
    if (given.IsNull()) return base::Status();
    if (!given.IsMap()) return base::Status::Error(fmt::format("manifest document {} is not a mapping", number));
    if (!LastWins().Apply(given)) {
      return base::Status::Error(
          fmt::format("manifest document {} holds more than {} nodes, aliases counted at each use", number, kMaxNodes));
    }
    return add(given, number);
  }
  /// A document read plainly: never a Secret, never an object with items.
  void AddText(PlainDocument doc) { keep({std::move(doc.key), YAML::Node(), std::move(doc.text)}); }
  /// A Secret read plainly, as its source `text`.
  void AddSource(Key key, std::string_view text) { keep({std::move(key), YAML::Node(), std::string(text), true}); }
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
    if (texts_ && key.kind != "Secret") {
      keep({std::move(key), YAML::Node(), DocumentText(doc), false});
    } else {
      keep({std::move(key), doc, {}, false});
    }
    return base::Status();
  }

  void keep(Resource r) {
    auto [at, added] = index_.try_emplace(r.key, resources_.size());
    if (added) {
      resources_.push_back(std::move(r));
    } else {
      resources_[at->second] = std::move(r);
    }
  }

  const bool texts_;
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

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// What a line of a manifest is to the splitter: a line of a document, a
// "---" line between documents, or a line that yaml-cpp might read as the
// splitter does not (a directive, a document end, a "---" with more on it).
enum class LineKind { content, separator, unsure };

LineKind kindOf(std::string_view line) {
  if (line.empty() || (line[0] != '%' && line[0] != '-' && line[0] != '.')) return LineKind::content;
  if (line[0] == '%') return LineKind::unsure;
  const bool marker =
      (startsWith(line, "---") || startsWith(line, "...")) && (line.size() == 3 || line[3] == ' ' || line[3] == '\t');
  if (!marker) return LineKind::content;
  if (line[0] == '.' || line.find_first_not_of(' ', 3) != std::string_view::npos) return LineKind::unsure;
  return LineKind::separator;
}

// Whether `line` holds something other than blanks and a comment.
bool hasContent(std::string_view line) {
  const size_t first = line.find_first_not_of(' ');
  return first != std::string_view::npos && line[first] != '#';
}

// The document of `text` parsed alone, with the "---" line that ends it
// where one does (`ended`); nothing where it holds other documents than it
// and the empty one the "---" line starts, which the whole manifest,
// parsed, then tells. A scalar that runs on to the end of the document
// fails at that line, as it fails in the whole manifest. It throws what
// yaml-cpp throws.
std::optional<YAML::Node> parseAlone(std::string_view text, bool ended) {
  std::vector<YAML::Node> parsed = YAML::LoadAll(std::string(text));
  if (ended ? parsed.size() != 2 || !parsed[1].IsNull() : parsed.size() > 1) return std::nullopt;
  return parsed.empty() ? YAML::Node() : parsed[0];
}

// The document parsed alone and added; false where that failed, which the
// whole manifest, parsed, then tells.
bool addParsed(Collector& all, std::string_view text, bool ended, size_t number) {
  try {
    std::optional<YAML::Node> doc = parseAlone(text, ended);
    return doc && all.Add(*doc, number).ok();
  } catch (const YAML::Exception&) {
    return false;
  }
}

// The document `doc`, ended by the line `separator` where that is not null,
// read plainly where it can be and needs no parsing, parsed otherwise;
// false where the parse failed. `manifest` holds both.
bool addDocument(Collector& all, std::string_view doc, std::string_view separator, std::string_view manifest,
                 size_t number) {
  std::optional<PlainDocument> plain = doc.ends_with('\n') ? ReadPlainly(doc, Checked::yes) : std::nullopt;
  if (plain && !plain->hasItems) {
    // Its scalars all end where the plain reader saw them end: the
    // document parses alone as it parses in the manifest.
    if (plain->key.kind == "Secret") {
      all.AddSource(std::move(plain->key), doc);
    } else {
      all.AddText(std::move(*plain));
    }
    return true;
  }
  if (separator.data() == nullptr) return addParsed(all, doc, false, number);
  const size_t start = static_cast<size_t>(doc.data() - manifest.data());
  const size_t end = static_cast<size_t>(separator.data() + separator.size() - manifest.data());
  return addParsed(all, manifest.substr(start, std::min(end + 1, manifest.size()) - start), true, number);
}

}  // namespace

// Any doubt, and any failure, sends the whole manifest to ParseManifest, so
// the documents the plain reader reads are the only difference, and they
// make the texts the parser's would. A byte yaml-cpp may read otherwise than the plain reader, anywhere in the
// manifest (a carriage return may end a line, a byte-order mark or a NUL
// may end or start a stream), sends all of it to ParseManifest.
base::Result<std::vector<Resource>> ReadManifest(std::string_view manifest) {
  if (!PlainBytes(manifest)) return ParseManifest(manifest);
  Collector all(true);
  size_t start = 0;       // where the document being read starts
  bool content = false;   // whether it has a line with content
  size_t number = 1;
  for (size_t at = 0; at < manifest.size();) {
    const size_t end = std::min(manifest.find('\n', at), manifest.size());
    const std::string_view line = manifest.substr(at, end - at);
    switch (kindOf(line)) {
      case LineKind::content:
        content = content || hasContent(line);
        break;
      case LineKind::separator:
        if (content && !addDocument(all, manifest.substr(start, at - start), line, manifest, number)) {
          return ParseManifest(manifest);
        }
        ++number;
        start = std::min(end + 1, manifest.size());
        content = false;
        break;
      case LineKind::unsure:
        return ParseManifest(manifest);
    }
    at = end + 1;
  }
  if (content && !addDocument(all, manifest.substr(start), {}, manifest, number)) return ParseManifest(manifest);
  return all.Take();
}

// The source was read plainly, so it parses alone, to one mapping whose
// key is the resource's.
base::Result<Resource> ParseSource(const Resource& r) {
  if (!r.source) return r;
  try {
    std::optional<YAML::Node> doc = parseAlone(r.text, false);
    if (doc && doc->IsMap() && LastWins().Apply(*doc) && keyOf(*doc) == r.key) return Resource{r.key, *doc, {}, false};
  } catch (const YAML::Exception& e) {
    return base::Status::Error(fmt::format("parsing a Secret again: {}", e.what()));
  }
  return base::Status::Error("parsing a Secret again: it is no longer the Secret it was");
}

}  // namespace verdaline::diff
