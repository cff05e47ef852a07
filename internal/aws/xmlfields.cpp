#include "internal/aws/xmlfields.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "internal/base/utf8.h"

namespace verdaline::aws {

namespace {

constexpr size_t kMaxFieldBytes = size_t{16} * 1024;

std::string_view localName(std::string_view name) {
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool nameEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

// One pass over the document: the open elements, the text of the innermost
// one, and the fields found.
class reader {
 public:
  reader(std::string_view xml, std::span<const std::string_view> wanted) : in_(xml), wanted_(wanted) {}

  base::Result<std::map<std::string, std::string>> Read() {
    if (in_.size() > kMaxXMLBytes) return fail("larger than 256 KiB");
    while (pos_ < in_.size()) {
      base::Status s = in_[pos_] == '<' ? markup() : text();
      if (!s.ok()) return s;
    }
    if (!open_.empty() || !seen_) return fail("it ends before its root element does");
    return found_;
  }

 private:
  base::Status fail(std::string_view why) const {
    return base::Status::Error("the answer is no XML the plugin reads: " + std::string(why));
  }

  bool at(std::string_view prefix) const { return in_.substr(pos_).starts_with(prefix); }

  // Skips past the next `end`.
  base::Status skipPast(std::string_view end) {
    size_t at = in_.find(end, pos_);
    if (at == std::string_view::npos) return fail("a construct is not closed");
    pos_ = at + end.size();
    return base::Status();
  }

  base::Status markup() {
    if (at("<?")) return skipPast("?>");
    if (at("<!--")) return skipPast("-->");
    if (at("<![CDATA[")) {
      size_t start = pos_ + 9;
      if (base::Status s = skipPast("]]>"); !s.ok()) return s;
      return addText(in_.substr(start, pos_ - 3 - start));
    }
    if (at("<!")) return fail("it has a document type declaration");
    if (at("</")) return endTag();
    return startTag();
  }

  std::string_view name() {
    size_t start = pos_;
    while (pos_ < in_.size() && !nameEnd(in_[pos_])) ++pos_;
    return in_.substr(start, pos_ - start);
  }

  base::Status startTag() {
    ++pos_;
    std::string_view tag = name();
    if (tag.empty()) return fail("an element has no name");
    if (seen_ && open_.empty()) return fail("it has two root elements");
    // The attributes are skipped, quoted values and all.
    char quote = 0;
    while (pos_ < in_.size() && (quote != 0 || in_[pos_] != '>')) {
      char c = in_[pos_++];
      if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (c == quote) {
        quote = 0;
      }
    }
    if (pos_ >= in_.size()) return fail("a tag is not closed");
    bool empty = in_[pos_ - 1] == '/';
    ++pos_;
    if (open_.size() >= kMaxXMLDepth) return fail("its elements are nested too deeply");
    open_.emplace_back(localName(tag));
    seen_ = true;
    text_.clear();
    return empty ? close() : base::Status();
  }

  base::Status endTag() {
    pos_ += 2;
    std::string_view tag = name();
    while (pos_ < in_.size() && in_[pos_] != '>') {
      if (!nameEnd(in_[pos_])) return fail("an end tag holds more than its name");
      ++pos_;
    }
    if (pos_ >= in_.size()) return fail("a tag is not closed");
    ++pos_;
    if (open_.empty() || open_.back() != localName(tag)) return fail("an end tag does not match its element");
    return close();
  }

  // Ends the innermost element, keeping its text if it is wanted.
  base::Status close() {
    if (open_.size() >= 2) {
      std::string path = open_[open_.size() - 2] + "/" + open_.back();
      if (std::find(wanted_.begin(), wanted_.end(), path) != wanted_.end()) found_.emplace(path, text_);
    }
    open_.pop_back();
    text_.clear();
    return base::Status();
  }

  base::Status text() {
    size_t end = std::min(in_.find('<', pos_), in_.size());
    std::string_view raw = in_.substr(pos_, end - pos_);
    pos_ = end;
    if (open_.empty()) {
      if (raw.find_first_not_of(" \t\r\n") != std::string_view::npos) return fail("it has text outside its root");
      return base::Status();
    }
    std::string decoded;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        decoded += raw[i];
        continue;
      }
      size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return fail("an entity is not closed");
      base::Result<std::string> ch = entity(raw.substr(i + 1, semi - i - 1));
      if (!ch.ok()) return ch.status();
      decoded += *ch;
      i = semi;
    }
    return addText(decoded);
  }

  base::Result<std::string> entity(std::string_view name) const {
    static constexpr std::pair<std::string_view, std::string_view> named[] = {
        {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}};
    for (const auto& [n, text] : named) {
      if (name == n) return std::string(text);
    }
    if (name.size() < 2 || name[0] != '#') return fail("it uses an entity XML does not define");
    bool hex = name[1] == 'x';
    std::string_view digits = name.substr(hex ? 2 : 1);
    int64_t rune = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), rune, hex ? 16 : 10);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !base::ValidRune(rune)) {
      return fail("a character reference is no character");
    }
    return base::EncodeRune(rune);
  }

  base::Status addText(std::string_view more) {
    if (text_.size() + more.size() > kMaxFieldBytes) return fail("an element's text is longer than 16 KiB");
    text_ += more;
    return base::Status();
  }

  std::string_view in_;
  std::span<const std::string_view> wanted_;
  size_t pos_ = 0;
  std::vector<std::string> open_;
  std::string text_;
  bool seen_ = false;
  std::map<std::string, std::string> found_;
};

}  // namespace

base::Result<std::map<std::string, std::string>> ReadXMLFields(std::string_view xml,
                                                               std::span<const std::string_view> wanted) {
  return reader(xml, wanted).Read();
}

}  // namespace verdaline::aws
