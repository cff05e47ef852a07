#include "internal/diff/yamltext.h"

#include <cstdint>
#include <cstring>

namespace verdaline::diff {

namespace {

/// Nesting deeper than this is left to the emitter.
constexpr size_t kMaxDepth = 64;

bool isNullWord(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// The lines of `value`, split at its line breaks.
class Pieces {
 public:
  explicit Pieces(std::string_view value) : value_(value) {}
  class Iterator {
   public:
    Iterator(std::string_view rest, bool done) : rest_(rest), done_(done) {}
    std::string_view operator*() const { return rest_.substr(0, rest_.find('\n')); }
    Iterator& operator++() {
      size_t end = rest_.find('\n');
      if (end == std::string_view::npos) {
        done_ = true;
      } else {
        rest_.remove_prefix(end + 1);
      }
      return *this;
    }
    bool operator!=(const Iterator& other) const { return done_ != other.done_; }

   private:
    std::string_view rest_;
    bool done_;
  };
  Iterator begin() const { return {value_, false}; }
  Iterator end() const { return {{}, true}; }

 private:
  std::string_view value_;
};

}  // namespace

namespace {

constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;

// Whether none of the eight bytes of `w` is below 0x20, 0x7F or from 0x80 on.
bool printableWord(uint64_t w) {
  const uint64_t low = (w - 0x20 * kOnes) & ~w;  // a high bit where a byte is below 0x20
  const uint64_t del = ((w ^ (0x7F * kOnes)) - kOnes) & ~(w ^ (0x7F * kOnes));
  return ((w | low | del) & kHighs) == 0;
}

}  // namespace

bool PlainBytes(std::string_view text) {
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    if (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if (printableWord(w)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c != '\n' && c != '\t' && (c < 0x20 || c == 0x7F)) return false;
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07u;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0u) != 0x80u) return false;
      cp = cp << 6 | (t & 0x3Fu);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp <= 0xA0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFEFF || cp == 0x2028 || cp == 0x2029 ||
        (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFEu) == 0xFFFEu) {
      return false;
    }
    i += len;
  }
  return true;
}

// The emitter writes a scalar plain where it starts with no indicator,
// ends in no space or colon, and holds no tab, line break, ": " or " #".
bool WrittenPlain(std::string_view s) {
  if (s.empty() || isNullWord(s) || s.back() == ' ' || s.back() == ':') return false;
  switch (s.front()) {
    case ',': case '[': case ']': case '{': case '}': case '#': case '&': case '*': case '!': case '|':
    case '>': case '\'': case '"': case '%': case '@': case '`': case '?': case ':': case ' ':
      return false;
    case '-':
      if (s.size() == 1 || s[1] == ' ') return false;
      break;
    default:
      break;
  }
  return s.find_first_of("\t\n") == std::string_view::npos && s.find(": ") == std::string_view::npos &&
         s.find(" #") == std::string_view::npos;
}

void YAMLWriter::Line(size_t col) {
  if (!out_.empty()) out_ += '\n';
  out_.append(col, ' ');
}

void YAMLWriter::Dash(size_t col) {
  Line(col);
  out_ += '-';
}

void YAMLWriter::Key(std::string_view key, bool quoted) {
  if (quoted) {
    this->quoted(key);
  } else {
    out_ += key;
  }
  out_ += ':';
}

void YAMLWriter::Scalar(std::string_view value, bool quoted, size_t col) {
  if (value.find('\n') != std::string_view::npos) return Literal(Pieces(value), col);
  if (quoted) return Quoted(value);
  out_ += ' ';
  out_ += value;
}

void YAMLWriter::Quoted(std::string_view value) {
  out_ += ' ';
  quoted(value);
}

void YAMLWriter::EmptyMap(bool afterDash, size_t col) {
  if (afterDash) {
    out_ += " {}";
  } else {
    Line(col);
    out_ += "{}";
  }
}

void YAMLWriter::EmptySeq(size_t col) {
  Line(col);
  out_ += "[]";
}

// Without much more room than it needs: the texts of a large manifest stay
// in memory. The copy that gives the room back is made only where it saves
// more than an eighth, since it briefly takes twice the text.
std::string YAMLWriter::Take() {
  if (out_.empty() || out_.back() != '\n') out_ += '\n';
  if (out_.capacity() - out_.size() > out_.size() / 8) out_.shrink_to_fit();
  return std::move(out_);
}

// The emitter escapes the quote and the backslash, and writes a tab as \t.
void YAMLWriter::quoted(std::string_view value) {
  out_ += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') {
      out_ += '\\';
      out_ += c;
    } else if (c == '\t') {
      out_ += "\\t";
    } else {
      out_ += c;
    }
  }
  out_ += '"';
}

namespace {

// Walks a parsed document as report.cpp's emit() hands it to the emitter:
// a scalar with a line break as a literal block, one that was quoted (tag
// "!") in double quotes, any other as the emitter chooses, which the walk
// takes only where that is plain.
class NodeWriter {
 public:
  bool Map(const YAML::Node& map, size_t col, bool inlined, size_t depth) {
    if (depth > kMaxDepth) return false;
    bool first = true;
    for (const auto& entry : map) {
      if (!(first && inlined)) out_.Line(col);
      first = false;
      const YAML::Node& key = entry.first;
      if (!key.IsScalar() || key.Scalar().size() > kMaxKey || !PlainBytes(key.Scalar())) return false;
      const bool quoted = key.Tag() == "!";
      if (key.Scalar().find('\n') != std::string::npos || (!quoted && !WrittenPlain(key.Scalar()))) return false;
      out_.Key(key.Scalar(), quoted);
      if (!value(entry.second, col + 2, false, depth)) return false;
    }
    return true;
  }

  std::string Take() { return out_.Take(); }

 private:
  bool seq(const YAML::Node& seq, size_t col, size_t depth) {
    if (depth > kMaxDepth) return false;
    for (const auto& item : seq) {
      out_.Dash(col);
      if (!value(item, col + 2, true, depth)) return false;
    }
    return true;
  }

  bool value(const YAML::Node& node, size_t col, bool afterDash, size_t depth) {
    switch (node.Type()) {
      case YAML::NodeType::Null:
        out_.Null();
        return true;
      case YAML::NodeType::Scalar: {
        const std::string& s = node.Scalar();
        if (!PlainBytes(s)) return false;
        const bool quoted = node.Tag() == "!";
        if (!quoted && s.find('\n') == std::string::npos && !WrittenPlain(s)) return false;
        out_.Scalar(s, quoted, col);
        return true;
      }
      case YAML::NodeType::Map:
        if (node.size() == 0) {
          out_.EmptyMap(afterDash, col);
          return true;
        }
        if (afterDash) out_.Space();
        return Map(node, col, afterDash, depth + 1);
      case YAML::NodeType::Sequence:
        if (node.size() == 0) {
          out_.EmptySeq(col);
          return true;
        }
        return seq(node, col, depth + 1);
      case YAML::NodeType::Undefined:
        break;
    }
    return false;
  }

  YAMLWriter out_;
};

}  // namespace

namespace {

// A scalar that was quoted stays quoted, so that "true" and true differ.
void emit(YAML::Emitter& out, const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      out << YAML::BeginMap;
      for (const auto& entry : node) {
        out << YAML::Key;
        emit(out, entry.first);
        out << YAML::Value;
        emit(out, entry.second);
      }
      out << YAML::EndMap;
      break;
    case YAML::NodeType::Sequence:
      out << YAML::BeginSeq;
      for (const auto& item : node) emit(out, item);
      out << YAML::EndSeq;
      break;
    case YAML::NodeType::Scalar:
      if (node.Scalar().find('\n') != std::string::npos) {
        out << YAML::Literal << node.Scalar();
      } else if (node.Tag() == "!") {
        out << YAML::DoubleQuoted << node.Scalar();
      } else {
        out << node.Scalar();
      }
      break;
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      out << YAML::Null;
      break;
  }
}

}  // namespace

std::string ToYAML(const YAML::Node& doc) {
  YAML::Emitter out;
  emit(out, doc);
  std::string text = out.c_str();
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

std::string DocumentText(const YAML::Node& doc) {
  std::optional<std::string> written = WriteYAML(doc);
  return written ? std::move(*written) : ToYAML(doc);
}

std::optional<std::string> WriteYAML(const YAML::Node& doc) {
  if (!doc.IsMap() || doc.size() == 0) return std::nullopt;
  NodeWriter writer;
  if (!writer.Map(doc, 0, false, 0)) return std::nullopt;
  return writer.Take();
}

}  // namespace verdaline::diff
