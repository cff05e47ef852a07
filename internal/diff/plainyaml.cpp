#include "internal/diff/plainyaml.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "internal/diff/yamltext.h"

namespace verdaline::diff {

namespace {

/// Nesting deeper than this is left to yaml-cpp.
constexpr size_t kMaxDepth = 64;
/// A mapping's keys are compared one by one up to this many, then hashed.
constexpr size_t kSmallMap = 16;

bool isNullWord(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string_view skipSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

size_t spacesOf(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] == ' ') ++n;
  return n;
}

bool isFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

bool isDash(std::string_view s) { return !s.empty() && s[0] == '-' && (s.size() == 1 || s[1] == ' '); }

// A comment, or nothing, is all that may follow a value on its line.
bool onlyComment(std::string_view rest) {
  std::string_view s = skipSpaces(rest);
  return s.empty() || (s[0] == '#' && s.size() < rest.size());
}

/// A scalar of the source: its value, and whether it was quoted.
struct Scalar {
  std::string_view value;
  bool quoted = false;
  bool null = false;
};

// The quoted scalar at the start of `s` into `scalar`, and `s` past it; false
// where it does not end on the line or holds an escape other than \\ \" \/
// \t \n. A value with escapes is decoded into `decoded`, which it then views.
bool readQuoted(std::string_view& s, Scalar& scalar, std::string& decoded) {
  if (s.empty()) return false;
  const char q = s[0];
  size_t i = 1;
  bool escaped = false;
  for (;; ++i) {
    if (i >= s.size()) return false;
    if (q == '"' && s[i] == '\\') {
      escaped = true;
      ++i;
    } else if (s[i] == q) {
      if (q == '"' || i + 1 == s.size() || s[i + 1] != '\'') break;
      escaped = true;
      ++i;
    }
  }
  const std::string_view inner = s.substr(1, i - 1);
  s.remove_prefix(i + 1);
  scalar.quoted = true;
  scalar.value = inner;
  if (!escaped) return true;
  decoded.clear();
  for (size_t k = 0; k < inner.size(); ++k) {
    char c = inner[k];
    if (q == '\'' && c == '\'') {
      ++k;
    } else if (q == '"' && c == '\\') {
      switch (inner[++k]) {
        case '\\': c = '\\'; break;
        case '"': c = '"'; break;
        case '/': c = '/'; break;
        case 't': c = '\t'; break;
        case 'n': c = '\n'; break;
        default: return false;
      }
    }
    decoded += c;
  }
  scalar.value = decoded;
  return true;
}

/// Where a mapping is, for the identity of the document.
enum class Where { other, root, metadata };

/// The fields of the identity that a mapping's entry may hold.
enum class Field { none, apiVersion, kind, metadata, items, name, namespace_ };

Field fieldOf(Where where, std::string_view key) {
  if (where == Where::root) {
    if (key == "apiVersion") return Field::apiVersion;
    if (key == "kind") return Field::kind;
    if (key == "metadata") return Field::metadata;
    if (key == "items") return Field::items;
  } else if (where == Where::metadata) {
    if (key == "name") return Field::name;
    if (key == "namespace") return Field::namespace_;
  }
  return Field::none;
}

/// Where the entries of a mapping held under `field` are.
Where inside(Field field) { return field == Field::metadata ? Where::metadata : Where::other; }

/// Whether `field` takes its value from a scalar on the key's own line only.
bool oneLine(Field field) { return field != Field::none && field != Field::metadata && field != Field::items; }

/// A node of a flow collection.
struct Flow {
  enum Kind { map, seq, scalar } kind = scalar;
  Scalar read;              ///< a scalar as read; its value is `decoded` where that is not empty
  std::string decoded;      ///< a quoted value that held escapes
  std::vector<Flow> items;  ///< a sequence's items, or a mapping's keys and values in turn

  /// The scalar.
  Scalar value() const {
    Scalar s = read;
    if (!decoded.empty()) s.value = decoded;
    return s;
  }
};

/// The keys of the mappings open at each depth.
class KeySets {
 public:
  /// Empties the set at `depth`, for a mapping that opens there.
  void Open(size_t depth) {
    if (sets_.size() <= depth) sets_.resize(depth + 1);
    sets_[depth].few.clear();
    sets_[depth].hashed.clear();
  }
  /// False when `key` is in the mapping at `depth` already.
  bool Insert(size_t depth, std::string_view key) {
    Set& set = sets_[depth];
    if (!set.hashed.empty()) return set.hashed.insert(key).second;
    if (std::find(set.few.begin(), set.few.end(), key) != set.few.end()) return false;
    set.few.push_back(key);
    if (set.few.size() > kSmallMap) set.hashed.insert(set.few.begin(), set.few.end());
    return true;
  }

 private:
  struct Set {
    std::vector<std::string_view> few;
    std::unordered_set<std::string_view> hashed;
  };
  std::vector<Set> sets_;
};

/// The reader. Its cursor is a line (at `at_` in the text), whose content
/// starts at the column `from_` where a node follows a "- " or a key on the
/// line, and at its indentation otherwise (from_ == npos). A collection has
/// two columns: the one of its lines in the source (`col`), and the one the
/// emitter writes them at (`out`).
class Reader {
 public:
  /// `doc` is PlainBytes, and its last line ends with a line break.
  explicit Reader(std::string_view doc) : doc_(doc) { seek(0); }

  std::optional<PlainDocument> Read() {
    // The text is about as long as the document's own.
    out_.Reserve(doc_.size() + doc_.size() / 16);
    if (!skipToContent() || indent() != 0 || !readMap(0, 0, false, Where::root, 0)) return std::nullopt;
    if (skipToContent() || unsure_ || !kindRead_) return std::nullopt;
    result_.text = out_.Take();
    return std::move(result_);
  }

 private:
  // ---- Lines

  void seek(size_t at) {
    at_ = std::min(at, doc_.size());
    const size_t end = std::min(doc_.find('\n', at_), doc_.size());
    line_ = doc_.substr(at_, end - at_);
  }
  bool atEnd() const { return at_ >= doc_.size(); }
  std::string_view line() const { return line_; }
  void skipLine() { seek(at_ + line_.size() + 1); }
  void nextLine() {
    skipLine();
    from_ = std::string_view::npos;
  }
  size_t indent() const { return from_ != std::string_view::npos ? from_ : spacesOf(line()); }
  std::string_view content() const { return line().substr(indent()); }

  // Moves past blank and comment lines to the next line with content; false
  // at the end, or where a tab comes before a line's content, or the line
  // is a "---" or "..." that yaml-cpp reads as the end of the document.
  bool skipToContent() {
    if (from_ != std::string_view::npos) return !atEnd();
    for (; !atEnd(); skipLine()) {
      std::string_view l = line();
      const size_t n = spacesOf(l);
      if (n == l.size() || l[n] == '#') continue;
      const bool marker = n == 0 && (l.starts_with("---") || l.starts_with("...")) &&
                          (l.size() == 3 || l[3] == ' ' || l[3] == '\t');
      if (l[n] == '\t' || marker) {
        unsure_ = true;
        return false;
      }
      return true;
    }
    return false;
  }

  // After a value that ends its line: the next line with content must not
  // be more indented than the value's collection at `col`, or it would
  // continue the value.
  bool followsValue(size_t col) {
    if (!skipToContent()) return !unsure_;
    return indent() <= col;
  }

  // ---- Scalars and keys

  // The plain or quoted scalar that is the whole of `rest` but a comment.
  bool lineScalar(std::string_view rest, Scalar& scalar) {
    if (rest[0] == '"' || rest[0] == '\'') return readQuoted(rest, scalar, decoded_) && onlyComment(rest);
    size_t end = rest.size();
    for (size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] == '#' && rest[i - 1] == ' ') {
        end = i;
        break;
      }
    }
    const std::string_view value = trimEnd(rest.substr(0, end));
    if (isNullWord(value)) {
      scalar.null = true;
      return true;
    }
    scalar.value = value;
    return WrittenPlain(value);
  }

  // The key at the start of `s` and, in `rest`, what follows its colon. A
  // quoted key with escapes is left to yaml-cpp, and so is a plain one that
  // could be a merge key.
  static bool readKey(std::string_view s, Scalar& key, std::string_view& rest) {
    if (s.empty()) return false;
    if (s[0] == '"' || s[0] == '\'') {
      std::string decoded;
      if (!readQuoted(s, key, decoded) || !decoded.empty()) return false;
      if (s.empty() || s[0] != ':' || (s.size() > 1 && s[1] != ' ')) return false;
      rest = s.substr(1);
    } else {
      size_t colon = 0;
      for (;; ++colon) {
        colon = s.find(':', colon);
        if (colon == std::string_view::npos) return false;
        if (colon + 1 == s.size() || s[colon + 1] == ' ') break;
      }
      key.value = s.substr(0, colon);
      if (!WrittenPlain(key.value) || key.value[0] == '<') return false;
      rest = s.substr(colon + 1);
    }
    return key.value.find('\n') == std::string_view::npos && key.value.size() <= kMaxKey;
  }

  bool isKeyLine() const {
    Scalar key;
    std::string_view rest;
    return readKey(content(), key, rest);
  }

  void writeScalar(const Scalar& s, size_t col) {
    if (s.null) {
      out_.Null();
    } else {
      out_.Scalar(s.value, s.quoted, col);
    }
  }

  // The identity's field `field` holds the scalar `s`, or no scalar.
  void record(Field field, const Scalar* s) {
    std::string value = s != nullptr && !s->null ? std::string(s->value) : std::string();
    switch (field) {
      case Field::apiVersion: result_.key.apiVersion = std::move(value); break;
      case Field::kind:
        result_.key.kind = std::move(value);
        kindRead_ = s != nullptr && !s->null;
        break;
      case Field::name: result_.key.name = std::move(value); break;
      case Field::namespace_: result_.key.namespace_ = std::move(value); break;
      case Field::items: result_.hasItems = true; break;
      case Field::metadata:
      case Field::none: break;
    }
  }

  // ---- Block collections

  // A mapping whose first entry is at the cursor; `inlined` says that entry
  // is written on the line of the "-" before it.
  bool readMap(size_t col, size_t out, bool inlined, Where where, size_t depth) {
    if (depth > kMaxDepth) return false;
    keys_.Open(depth);
    for (bool first = true;; first = false) {
      if (!first) {
        if (!skipToContent()) return !unsure_;
        if (indent() < col) return true;
        if (indent() > col) return false;
      }
      const std::string_view text = content();
      Scalar key;
      std::string_view rest;
      if (isDash(text) || !readKey(text, key, rest) || !keys_.Insert(depth, key.value)) return false;
      if (!(first && inlined)) out_.Line(out);
      out_.Key(key.value, key.quoted);
      const Field field = fieldOf(where, key.value);
      if (field == Field::items) record(field, nullptr);
      if (!readMapValue(col, out, text.size() - rest.size(), field, depth)) return false;
    }
  }

  // The value of the key at the cursor, in a mapping at `col`; its colon
  // ends `keyEnd` bytes into the line's content.
  bool readMapValue(size_t col, size_t out, size_t keyEnd, Field field, size_t depth) {
    const std::string_view rest = content().substr(keyEnd);
    const std::string_view value = skipSpaces(rest);
    if (value.empty() || value[0] == '#') {
      nextLine();
      if (skipToContent()) {
        if (indent() > col) return !oneLine(field) && readNested(out + 2, false, inside(field), depth);
        // A sequence may stand at its key's column.
        if (indent() == col && isDash(content())) return !oneLine(field) && readSeq(col, out + 2, depth + 1);
      }
      if (unsure_) return false;
      record(field, nullptr);
      out_.Null();
      return true;
    }
    from_ = indent() + keyEnd + (rest.size() - value.size());
    return readInline(value, col, out + 2, inside(field), field, depth);
  }

  // A collection that starts on a line of its own at the cursor, written at
  // `out`; `afterDash` says it is an item of a sequence.
  bool readNested(size_t out, bool afterDash, Where where, size_t depth) {
    if (isDash(content())) return readSeq(indent(), out, depth + 1);
    if (!isKeyLine()) return false;
    if (afterDash) out_.Space();
    return readMap(indent(), out, afterDash, where, depth + 1);
  }

  // A value that starts at the cursor, from_ into its line: `value` is the
  // rest of the line, `col` the column of the collection that holds it and
  // `out` where its own lines are written.
  bool readInline(std::string_view value, size_t col, size_t out, Where where, Field field, size_t depth) {
    if (value[0] == '|' || value[0] == '>') return !oneLine(field) && readBlock(value, col, out);
    if (value[0] == '{' || value[0] == '[') {
      Flow flow;
      std::string_view s = value;
      if (field == Field::kind || !readFlow(s, flow, depth + 1) || !onlyComment(s)) return false;
      if (!writeFlowValue(flow, out - 2, where)) return false;
      nextLine();
      return followsValue(col);
    }
    Scalar s;
    if (!lineScalar(value, s)) return false;
    record(field, &s);
    writeScalar(s, out);
    nextLine();
    return followsValue(col);
  }

  bool readSeq(size_t col, size_t out, size_t depth) {
    if (depth > kMaxDepth) return false;
    for (bool first = true;; first = false) {
      if (!first) {
        if (!skipToContent()) return !unsure_;
        if (indent() < col) return true;
        if (indent() > col) return false;
        if (!isDash(content())) return true;
      }
      out_.Dash(out);
      const std::string_view rest = content().substr(1);
      const std::string_view value = skipSpaces(rest);
      if (value.empty() || value[0] == '#') {
        nextLine();
        if (skipToContent() && indent() > col) {
          if (!readNested(out + 2, true, Where::other, depth)) return false;
        } else if (unsure_) {
          return false;
        } else {
          out_.Null();
        }
        continue;
      }
      from_ = indent() + 1 + (rest.size() - value.size());
      if (!readItem(value, col, out, depth)) return false;
    }
  }

  // The item after a "-" at the cursor, of a sequence at `col` written at `out`.
  bool readItem(std::string_view value, size_t col, size_t out, size_t depth) {
    if (isDash(value)) return readSeq(from_, out + 2, depth + 1);
    Scalar key;
    std::string_view after;
    if (value[0] != '{' && value[0] != '[' && readKey(value, key, after)) {
      out_.Space();
      return readMap(from_, out + 2, true, Where::other, depth + 1);
    }
    if (value[0] == '|' || value[0] == '>') return readBlock(value, col, out + 2);
    if (value[0] == '{' || value[0] == '[') {
      Flow flow;
      std::string_view s = value;
      if (!readFlow(s, flow, depth + 1) || !onlyComment(s) || !writeFlowItem(flow, out)) return false;
      nextLine();
      return followsValue(col);
    }
    Scalar s;
    if (!lineScalar(value, s)) return false;
    writeScalar(s, out + 2);
    nextLine();
    return followsValue(col);
  }

  // A block scalar ("|", "|-", ">" or ">-") whose lines are more indented
  // than `col`, written at `out`. Blocks that keep their final line breaks,
  // indentation indicators and blocks that start with a blank line are left
  // to yaml-cpp, and so are folded blocks with blank, more indented or
  // trailing-space lines, whose folding has rules of its own.
  bool readBlock(std::string_view value, size_t col, size_t out) {
    const std::string_view indicator = trimEnd(value);
    if (indicator.size() > 2 || (indicator.size() == 2 && indicator[1] != '-')) return false;
    const bool folded = indicator[0] == '>', strip = indicator.size() == 2;
    nextLine();
    if (atEnd()) return false;
    const size_t m = spacesOf(line());
    if (m == line().size() || m <= col || line()[m] == '\t') return false;
    // The block is the lines from `first` to `last` and the blank lines after them.
    const size_t first = at_;
    size_t last = first;
    for (; !atEnd(); skipLine()) {
      const std::string_view l = line();
      const size_t n = spacesOf(l);
      if (n == l.size()) {
        if (n > m || folded) return false;
        continue;
      }
      if (n < m) break;
      if (folded && (n > m || l[m] == '\t' || l.back() == ' ' || l.back() == '\t')) return false;
      last = at_ + l.size() + 1;
    }
    const std::string_view block = doc_.substr(first, last - first);
    // Each line of the block, its indentation taken off, to `write`.
    auto lines = [&](auto write) {
      for (size_t at = 0; at < block.size();) {
        const size_t end = block.find('\n', at);
        const std::string_view l = block.substr(at, end - at);
        write(l.size() <= m ? std::string_view() : l.substr(m));
        at = end + 1;
      }
    };
    if (folded) {
      folded_.clear();
      lines([&](std::string_view piece) { folded_.append(folded_.empty() ? "" : " ").append(piece); });
    }
    const bool one = folded || block.find('\n') == block.size() - 1;
    if (strip && one) {
      out_.Quoted(folded ? std::string_view(folded_) : block.substr(m, block.size() - m - 1));
    } else {
      out_.LiteralStart();
      if (folded) {
        out_.LiteralLine(folded_, out);
      } else {
        lines([&](std::string_view piece) { out_.LiteralLine(piece, out); });
      }
      if (!strip) out_.LiteralLine({}, out);
    }
    return followsValue(col);
  }

  // ---- Flow collections, of one line

  // A plain scalar inside a flow collection, which ends at an indicator.
  // yaml-cpp ends one at a "?" too, which is left to it.
  static bool flowPlain(std::string_view& s, Scalar& scalar) {
    size_t end = 0;
    for (; end < s.size(); ++end) {
      const char c = s[end];
      if (isFlowIndicator(c)) break;
      if (c == '?') return false;
      if (c == ':' && (end + 1 == s.size() || s[end + 1] == ' ' || isFlowIndicator(s[end + 1]))) break;
      if (c == '#' && end > 0 && s[end - 1] == ' ') return false;
    }
    const std::string_view value = trimEnd(s.substr(0, end));
    s.remove_prefix(end);
    if (isNullWord(value)) {
      scalar.null = true;
      return true;
    }
    scalar.value = value;
    return WrittenPlain(value);
  }

  static bool flowScalar(std::string_view& s, Flow& node) {
    node.kind = Flow::scalar;
    if (s[0] == '"' || s[0] == '\'') return readQuoted(s, node.read, node.decoded);
    return flowPlain(s, node.read);
  }

  // A mapping's key: a scalar, not given before, and a colon and a space.
  static bool flowKey(std::string_view& s, const Flow& map, Flow& key) {
    s = skipSpaces(s);
    if (s.empty() || s[0] == '{' || s[0] == '[' || !flowScalar(s, key) || key.read.null) return false;
    if (!key.decoded.empty() || key.read.value.size() > kMaxKey) return false;
    if (!key.read.quoted && key.read.value[0] == '<') return false;
    for (size_t i = 0; i < map.items.size(); i += 2) {
      if (map.items[i].read.value == key.read.value) return false;
    }
    if (s.size() < 2 || s[0] != ':' || s[1] != ' ') return false;
    s.remove_prefix(1);
    return true;
  }

  static bool readFlow(std::string_view& s, Flow& node, size_t depth) {
    if (depth > kMaxDepth) return false;
    s = skipSpaces(s);
    if (s.empty()) return false;
    if (s[0] != '{' && s[0] != '[') return flowScalar(s, node);
    const bool isMap = s[0] == '{';
    const char close = isMap ? '}' : ']';
    node.kind = isMap ? Flow::map : Flow::seq;
    s = skipSpaces(s.substr(1));
    if (!s.empty() && s[0] == close) {
      s.remove_prefix(1);
      return true;
    }
    for (;;) {
      if (isMap) {
        Flow key;
        if (!flowKey(s, node, key)) return false;
        node.items.push_back(std::move(key));
      }
      Flow item;
      if (!readFlow(s, item, depth + 1)) return false;
      s = skipSpaces(s);
      // [a: b] is a mapping in a sequence, left to yaml-cpp.
      if (s.empty() || (!isMap && s[0] == ':')) return false;
      node.items.push_back(std::move(item));
      if (s[0] == close) {
        s.remove_prefix(1);
        return true;
      }
      if (s[0] != ',') return false;
      s = skipSpaces(s.substr(1));
      if (s.empty() || s[0] == close) return false;
    }
  }

  // A flow node after the key of a mapping written at `out`.
  bool writeFlowValue(const Flow& v, size_t out, Where where) {
    switch (v.kind) {
      case Flow::scalar:
        writeScalar(v.value(), out + 2);
        return true;
      case Flow::map:
        if (v.items.empty()) {
          out_.EmptyMap(false, out + 2);
          return true;
        }
        return writeFlowEntries(v, out + 2, false, where);
      case Flow::seq:
        if (v.items.empty()) {
          out_.EmptySeq(out + 2);
          return true;
        }
        return writeFlowItems(v, out + 2);
    }
    return false;
  }

  // A flow node after the "-" of a sequence written at `out`.
  bool writeFlowItem(const Flow& v, size_t out) {
    switch (v.kind) {
      case Flow::scalar:
        writeScalar(v.value(), out + 2);
        return true;
      case Flow::map:
        if (v.items.empty()) {
          out_.EmptyMap(true, out + 2);
          return true;
        }
        out_.Space();
        return writeFlowEntries(v, out + 2, true, Where::other);
      case Flow::seq:
        if (v.items.empty()) {
          out_.EmptySeq(out + 2);
          return true;
        }
        return writeFlowItems(v, out + 2);
    }
    return false;
  }

  bool writeFlowEntries(const Flow& map, size_t out, bool inlined, Where where) {
    for (size_t i = 0; i < map.items.size(); i += 2) {
      if (!(i == 0 && inlined)) out_.Line(out);
      const Scalar key = map.items[i].read;
      out_.Key(key.value, key.quoted);
      const Flow& value = map.items[i + 1];
      const Field field = fieldOf(where, key.value);
      if (field == Field::items) record(field, nullptr);
      if (value.kind == Flow::scalar) {
        const Scalar v = value.value();
        record(field, &v);
      } else if (oneLine(field)) {
        return false;
      }
      if (!writeFlowValue(value, out, inside(field))) return false;
    }
    return true;
  }

  bool writeFlowItems(const Flow& seq, size_t out) {
    for (const Flow& item : seq.items) {
      out_.Dash(out);
      if (!writeFlowItem(item, out)) return false;
    }
    return true;
  }

  std::string_view doc_;
  size_t at_ = 0;            // where the line at the cursor starts in doc_
  std::string_view line_;    // that line, without its line break
  size_t from_ = std::string_view::npos;
  bool unsure_ = false;    // a line skipToContent cannot read
  bool kindRead_ = false;  // `kind` holds a scalar
  YAMLWriter out_;
  std::string decoded_;
  std::string folded_;
  KeySets keys_;
  PlainDocument result_;
};

}  // namespace

std::optional<PlainDocument> ReadPlainly(std::string_view doc, Checked checked) {
  if (checked == Checked::no && ((!doc.empty() && doc.back() != '\n') || !PlainBytes(doc))) return std::nullopt;
  return Reader(doc).Read();
}

}  // namespace verdaline::diff
