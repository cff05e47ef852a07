#include "internal/diff/release.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

namespace verdaline::diff {

namespace {

/// Deeper nesting is no release of helm's.
constexpr int kMaxJSONDepth = 128;

// Appends the character `cp` in UTF-8.
void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

/// A scanner of one JSON text. Its failures say where, never what the text holds.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  /// The top-level object's "name" was there, and its "manifest" if it was.
  struct Release {
    bool named = false;
    std::optional<std::string> manifest;
  };

  base::Result<Release> Read() {
    skipSpace();
    if (at_ >= s_.size() || s_[at_] != '{') return base::Status::Error("helm printed no release");
    Release release;
    ++at_;
    if (!object(1, &release)) return failure();
    skipSpace();
    if (at_ != s_.size()) return failure();
    if (!release.named) return base::Status::Error("helm printed no release");
    if (!manifestText_) return base::Status::Error("the release's manifest is not a text");
    return release;
  }

 private:
  base::Status failure() const {
    return base::Status::Error(fmt::format("reading helm's release: no JSON at byte {}", at_ + 1));
  }

  void skipSpace() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }

  bool expect(char c) {
    skipSpace();
    if (at_ >= s_.size() || s_[at_] != c) return false;
    ++at_;
    return true;
  }

  // The members of an object after its "{"; `release` is where the
  // top-level object's fields go.
  bool object(int depth, Release* release) {
    skipSpace();
    if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
    for (;;) {
      std::string key;
      if (!expect('"') || !string(&key) || !expect(':')) return false;
      skipSpace();
      if (release != nullptr && key == "manifest" && !release->manifest && manifestText_) {
        manifestText_ = at_ < s_.size() && s_[at_] == '"';
        if (!manifestText_) {
          if (!value(depth)) return false;
        } else {
          // Room for all of it at once: a copy made while it grows would
          // double a large manifest's memory, and pages never written cost none.
          release->manifest.emplace().reserve(s_.size() - at_);
          ++at_;
          if (!string(&*release->manifest)) return false;
        }
      } else {
        if (release != nullptr && key == "name") release->named = true;
        if (!value(depth)) return false;
      }
      skipSpace();
      if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
      if (!expect(',')) return false;
    }
  }

  bool array(int depth) {
    skipSpace();
    if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
    for (;;) {
      if (!value(depth)) return false;
      skipSpace();
      if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
      if (!expect(',')) return false;
    }
  }

  bool value(int depth) {
    skipSpace();
    if (at_ >= s_.size() || depth > kMaxJSONDepth) return false;
    const char c = s_[at_];
    if (c == '{') return ++at_, object(depth + 1, nullptr);
    if (c == '[') return ++at_, array(depth + 1);
    if (c == '"') return ++at_, string(nullptr);
    if (word("true") || word("false") || word("null")) return true;
    return number();
  }

  bool word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  bool digits() {
    const size_t start = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool number() {
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    if (at_ < s_.size() && s_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (at_ < s_.size() && s_[at_] == '.' && (++at_, !digits())) return false;
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (!digits()) return false;
    }
    return true;
  }

  // Four hexadecimal digits after "\u".
  bool hex4(uint32_t& v) {
    if (s_.size() - at_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // The rest of a string after its opening quote, decoded into `out` unless
  // that is null. A lone surrogate becomes U+FFFD, as Go writes one.
  bool string(std::string* out) {
    for (;;) {
      size_t end = at_;
      while (end < s_.size() && s_[end] != '"' && s_[end] != '\\' && static_cast<unsigned char>(s_[end]) >= 0x20) {
        ++end;
      }
      if (out != nullptr) out->append(s_.substr(at_, end - at_));
      at_ = end;
      if (at_ >= s_.size() || static_cast<unsigned char>(s_[at_]) < 0x20) return false;
      if (s_[at_++] == '"') return true;
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(at_, 2) == "\\u") {
            const size_t back = at_;
            at_ += 2;
            uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              at_ = back;
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          if (out != nullptr) appendUTF8(*out, cp);
          continue;
        }
        default:
          return false;
      }
      if (out != nullptr) *out += plain;
    }
  }

  std::string_view s_;
  size_t at_ = 0;
  bool manifestText_ = true;
};

}  // namespace

base::Result<std::string> ReleaseManifest(std::string_view json) {
  base::Result<Scanner::Release> release = Scanner(json).Read();
  if (!release.ok()) return release.status();
  return release->manifest ? std::move(*release->manifest) : std::string();
}

}  // namespace verdaline::diff
