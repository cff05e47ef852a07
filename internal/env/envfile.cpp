#include "internal/env/envfile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>
#include <unordered_set>

#include "internal/base/file.h"
#include "internal/base/text_buffer.h"

extern char** environ;

namespace verdaline::env {
namespace {

constexpr size_t npos = std::string_view::npos;

}  // namespace

/// The file being parsed: its entries, in first-definition order, one per key.
///
/// Keys are found through a flat index of their own: open addressing with
/// linear probing over a power-of-two array of (hash, position) slots, kept at
/// most half full. Keys are only ever added, so nothing is removed. This is
/// written here because std::unordered_map, which allocates a node per key and
/// takes a prime modulus on every probe, was most of the time spent on a large
/// file, and the project links no flat hash map library.
class EntryTable {
 public:
  /// Sized for `content`: its keys and unexpanded values fit in as many
  /// bytes as it has, and the index and the entries are made ready for the
  /// definitions it seems to hold, so that the index is seldom rebuilt.
  explicit EntryTable(std::string_view content) {
    file_.text_ = base::Arena(content.size() + 64);
    size_t definitions = EstimateDefinitions(content);
    file_.entries_.reserve(definitions);
    slots_.resize(std::max(size_t{16}, std::bit_ceil(definitions * 2)));
  }
  /// Where values are stored, or built in place.
  base::Arena& text() { return file_.text_; }
  /// Hashes eight bytes at a time, each word folded in with a 128-bit
  /// multiply, which spreads every input bit over the whole result. A name's
  /// last bytes are read as overlapping words, so a short name costs one
  /// multiply. Inlined because names are short.
  static uint32_t Hash(std::string_view key) {
    const char* p = key.data();
    size_t n = key.size();
    uint64_t h = kSeed ^ n;
    for (; n > 8; p += 8, n -= 8) h = Fold(h ^ Load<uint64_t>(p), kSeed);
    uint64_t last = 0;
    if (n >= 4) {
      last = Load<uint32_t>(p) | uint64_t{Load<uint32_t>(p + n - 4)} << 32;
    } else if (n > 0) {
      last = Byte(p[0]) | Byte(p[n / 2]) << 8 | Byte(p[n - 1]) << 16;
    }
    h = Fold(h ^ last, kSeed ^ 0xe7037ed1a0b428dbull);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }
  /// Starts loading the index slot where a key of `hash` is looked for first,
  /// so that work done before the Set that follows hides the cache miss of a
  /// large file's index.
  void Prefetch(uint32_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }
  /// Records `key`, whose Hash is `hash`, replacing an earlier value of the
  /// same key. `value` must be a text of text().
  void Set(std::string_view key, uint32_t hash, std::string_view value) {
    Slot& slot = slots_[Probe(key, hash)];
    if (slot.position != 0) {
      file_.entries_[slot.position - 1].value = value;
      return;
    }
    file_.entries_.push_back({file_.text_.Copy(key), value});
    slot = {hash, static_cast<uint32_t>(file_.entries_.size())};
    if (file_.entries_.size() * 2 > slots_.size()) Grow();
  }
  /// The latest value of `key`, or nullptr when no line has defined it.
  const std::string_view* Find(std::string_view key) const {
    const Slot& slot = slots_[Probe(key, Hash(key))];
    return slot.position == 0 ? nullptr : &file_.entries_[slot.position - 1].value;
  }
  EnvFile Take() && { return std::move(file_); }

 private:
  /// About how many lines of `content` define a key, extrapolated from its
  /// first 8 KiB: a line ends with a newline and defines with "=" or ":".
  /// A small file is not looked at, as its index is rebuilt cheaply.
  static size_t EstimateDefinitions(std::string_view content) {
    if (content.size() < 32768) return 0;
    std::string_view sample = content.substr(0, 8192);
    size_t lines = 0, separators = 0;
    for (char c : sample) {
      lines += c == '\n';
      separators += c == '=' || c == ':';
    }
    size_t estimate = std::min(lines, separators) * (content.size() / sample.size() + 1);
    return std::min(estimate, kMostDefinitionsAhead);
  }
  /// What the index is made ready for at most; a file with more definitions
  /// has it rebuilt as they come.
  static constexpr size_t kMostDefinitionsAhead = size_t{1} << 20;
  static constexpr uint64_t kSeed = 0x9e3779b97f4a7c15ull;

  static uint64_t Fold(uint64_t a, uint64_t b) {
    unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
  }
  template <class Word>
  static Word Load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  static uint64_t Byte(char c) { return static_cast<unsigned char>(c); }

  // Eight bytes a slot, so that the index of a large file stays small
  // enough for the caches. Positions fit in 32 bits because ParseEnvFile
  // takes no file of 4 GiB or more.
  struct Slot {
    uint32_t hash = 0;
    uint32_t position = 0;  ///< one more than the entry's index; 0 for a free slot
  };

  /// The slot that holds `key`, or the free slot where it belongs.
  size_t Probe(std::string_view key, uint32_t hash) const {
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.position == 0) return i;
      if (slot.hash == hash && file_.entries_[slot.position - 1].key == key) return i;
    }
  }

  void Grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.size() * 2));
    size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.position == 0) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].position != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  EnvFile file_;
  std::vector<Slot> slots_;
};

namespace {

bool IsBlank(char c) { return c == ' '; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

/// `s` without the characters that `strip` picks at either end.
template <class Pred>
std::string_view Trim(std::string_view s, Pred strip) {
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return s;
}

/// A line holding only blanks, or a comment.
bool IsIgnoredLine(std::string_view line) {
  std::string_view trimmed = Trim(line, IsSpace);
  return trimmed.empty() || trimmed.front() == '#';
}

bool HasOne(std::string_view s, char c) {
  size_t first = s.find(c);
  return first != npos && s.find(c, first + 1) == npos;
}

/// Drops "#" comments but keeps a "#" inside quotes. The line is cut at every
/// "#"; a segment with a single quote of either kind opens or closes a quoted
/// stretch, and the segments inside such a stretch (the closing one included)
/// are kept, as is the first segment. The kept text goes to `kept` when the
/// line has a "#"; the result views either it or `line`.
std::string_view StripComments(std::string_view line, std::string& kept) {
  if (line.find('#') == npos) return line;
  kept.clear();
  bool any_kept = false;
  bool quote_open = false;
  auto keep = [&](std::string_view segment) {
    if (any_kept) kept += '#';
    kept.append(segment);
    any_kept = true;
  };
  size_t begin = 0;
  for (;;) {
    size_t end = line.find('#', begin);
    std::string_view segment = line.substr(begin, end == npos ? npos : end - begin);
    if (HasOne(segment, '"') || HasOne(segment, '\'')) {
      if (quote_open) {
        quote_open = false;
        keep(segment);  // now any_kept holds and the quote is closed: not kept again below
      } else {
        quote_open = true;
      }
    }
    if (!any_kept || quote_open) keep(segment);
    if (end == npos) break;
    begin = end + 1;
  }
  return kept;
}

/// Whether two names are the same, compared in line: names are short, and a
/// call to memcmp for each reference costs more than the comparison.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

/// Which bytes a name is made of: capital letters, digits and "_". A table,
/// since a name's every byte and the one after it are tested.
constexpr std::array<bool, 256> kNameChars = [] {
  std::array<bool, 256> chars{};
  for (int c = 0; c < 256; ++c) chars[c] = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return chars;
}();

bool IsNameChar(char c) { return kNameChars[static_cast<unsigned char>(c)]; }

/// The first "$" of [from, to), or nullptr. References tend to follow each
/// other closely, so the next few bytes are looked at here before the rest is
/// handed to memchr.
const char* FindDollar(const char* from, const char* to) {
  const char* near = to - from > 8 ? from + 8 : to;
  for (const char* p = from; p < near; ++p) {
    if (*p == '$') return p;
  }
  if (near == to) return nullptr;
  return static_cast<const char*>(std::memchr(near, '$', static_cast<size_t>(to - near)));
}

/// Replaces each $NAME, ${NAME} by the value an earlier line gave NAME (or
/// nothing); keeps "$(" forms and nameless dollars as written, and turns a
/// backslashed reference into its plain text. The result is stored in the
/// table's text, where it is built in place.
std::string_view ExpandVariables(std::string_view s, EntryTable& table) {
  base::Arena& out = table.text();
  const char* const end = s.data() + s.size();
  const char* dollar = FindDollar(s.data(), end);
  if (dollar == nullptr) return out.Copy(s);
  out.Start();
  // The last name looked up, since a value tends to repeat its references.
  std::string_view lastName;
  const std::string_view* lastValue = nullptr;
  const char* copied = s.data();  // the text before it has been handled
  for (; dollar != nullptr; dollar = FindDollar(copied, end)) {
    bool escaped = dollar > copied && dollar[-1] == '\\';
    out.Append({copied, static_cast<size_t>(dollar - copied - escaped)});
    const char* p = dollar + 1;
    bool paren = p < end && *p == '(';
    p += paren;
    p += p < end && *p == '{';
    const char* name = p;
    while (p < end && IsNameChar(*p)) ++p;
    std::string_view nameText(name, static_cast<size_t>(p - name));
    p += p < end && *p == '}';
    if (escaped || paren || nameText.empty()) {
      out.Append({dollar, static_cast<size_t>(p - dollar)});
    } else {
      if (lastName.data() == nullptr || !SameName(nameText, lastName)) {
        lastName = nameText;
        lastValue = table.Find(nameText);
      }
      if (lastValue != nullptr) out.Append(*lastValue);
    }
    copied = p;
  }
  out.Append({copied, static_cast<size_t>(end - copied)});
  return out.Finish();
}

/// Inside double quotes, taking backslash pairs from left to right: "\n" and
/// "\r" become a newline and a carriage return, "\$" stays to mark a literal
/// reference, and any other backslash stands for the character behind it. A
/// backslash at the very end stays. The result goes to `out`.
std::string_view Unescape(std::string_view s, base::TextBuffer& out) {
  size_t slash = s.find('\\');
  if (slash == npos || slash + 1 == s.size()) return s;
  out.clear();
  size_t pos = 0;
  for (; slash != npos && slash + 1 < s.size(); slash = s.find('\\', pos)) {
    out.Append(s.substr(pos, slash - pos));
    char next = s[slash + 1];
    if (next == 'n') {
      out.Append('\n');
    } else if (next == 'r') {
      out.Append('\r');
    } else if (next == '$') {
      out.Append(s.substr(slash, 2));
    } else {
      out.Append(next);
    }
    pos = slash + 2;
  }
  out.Append(s.substr(pos));
  return out.view();
}

/// The value after unquoting and expansion, stored in the table's text.
/// `unescaped` is room for a double-quoted value after its backslashes.
std::string_view ParseValue(std::string_view raw, EntryTable& table, base::TextBuffer& unescaped) {
  std::string_view value = Trim(raw, IsBlank);
  if (value.size() <= 1) return table.text().Copy(value);
  std::string_view inner = value.substr(1, value.size() - 2);
  if (value.front() == '\'' && value.back() == '\'') return table.text().Copy(inner);
  if (value.front() == '"' && value.back() == '"') return ExpandVariables(Unescape(inner, unescaped), table);
  return ExpandVariables(value, table);
}

/// A line that defines a key, split from its value before the value is parsed.
struct Definition {
  std::string_view key;    ///< the name, trimmed and without "export"
  std::string_view value;  ///< the unparsed text after the separator
  uint32_t hash = 0;       ///< the key's EntryTable::Hash
};

/// Splits a line that is not ignored; false when it has neither "=" nor ":".
/// `uncommented` is room for the line without its comments.
bool SplitLine(std::string_view raw_line, std::string& uncommented, Definition& out) {
  std::string_view line = StripComments(raw_line, uncommented);
  // The first ":" separates when it comes before the first "=" or there is no "=".
  size_t equals = line.find('=');
  size_t colon = line.substr(0, equals).find(':');
  size_t sep = colon != npos ? colon : equals;
  if (sep == npos) return false;
  std::string_view key = line.substr(0, sep);
  if (key.starts_with("export")) key.remove_prefix(6);
  out.key = Trim(key, IsBlank);
  out.value = line.substr(sep + 1);
  out.hash = EntryTable::Hash(out.key);
  return true;
}

/// How many lines are split ahead of parsing their values. Each split line's
/// index slot is prefetched, so that on a file too large for the caches the
/// slot has arrived by the time its key is recorded.
constexpr size_t kBatch = 32;

/// Reads the file a line at a time, each without its line end.
class LineReader {
 public:
  explicit LineReader(std::string_view content) : content_(content) {}
  bool done() const { return pos_ >= content_.size(); }
  /// The next line, or nullopt when it is longer than kMaxEnvLine.
  std::optional<std::string_view> Next() {
    size_t newline = content_.find('\n', pos_);
    size_t end = newline == npos ? content_.size() : newline;
    if (end - pos_ > kMaxEnvLine) return std::nullopt;
    std::string_view line = content_.substr(pos_, end - pos_);
    // A carriage return ends the line in front of a newline or at the end of the file.
    if (line.ends_with('\r')) line.remove_suffix(1);
    pos_ = end + 1;
    return line;
  }

 private:
  std::string_view content_;
  size_t pos_ = 0;
};

/// The names of the process environment: each entry's text before its "=".
std::unordered_set<std::string> EnvironmentNames() {
  std::unordered_set<std::string> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    names.emplace(entry.substr(0, entry.find('=')));
  }
  return names;
}

}  // namespace

std::optional<EnvFile> ParseEnvFile(std::string_view content) {
  if (content.size() >= (size_t{1} << 32)) return std::nullopt;
  EntryTable table(content);
  base::TextBuffer unescaped;
  std::array<std::string, kBatch> uncommented;
  std::array<Definition, kBatch> batch;
  LineReader lines(content);
  while (!lines.done()) {
    size_t count = 0;
    while (count < kBatch && !lines.done()) {
      std::optional<std::string_view> line = lines.Next();
      if (!line) return std::nullopt;
      if (IsIgnoredLine(*line)) continue;
      if (!SplitLine(*line, uncommented[count], batch[count])) return std::nullopt;
      table.Prefetch(batch[count].hash);
      ++count;
    }
    for (const Definition& d : std::span(batch).first(count)) {
      table.Set(d.key, d.hash, ParseValue(d.value, table, unescaped));
    }
  }
  return std::move(table).Take();
}

void ApplyEnvFile(const std::string& path) {
  base::Result<std::string> content = base::ReadFile(path);
  if (!content.ok()) return;
  std::optional<EnvFile> file = ParseEnvFile(*content);
  if (!file) return;
  std::unordered_set<std::string> present = EnvironmentNames();
  for (const Entry& entry : file->entries()) {
    std::string key(entry.key);
    bool has_nul = key.find('\0') != npos || entry.value.find('\0') != npos;
    if (key.empty() || has_nul || present.contains(key)) continue;
    ::setenv(key.c_str(), std::string(entry.value).c_str(), 1);
  }
}

void loadEnvFile() { ApplyEnvFile(".env"); }

}  // namespace verdaline::env
