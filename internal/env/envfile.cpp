#include "internal/env/envfile.h"

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <unordered_set>

#include "internal/base/file.h"

extern char** environ;

namespace verdaline::env {
namespace {

constexpr size_t npos = std::string_view::npos;

/// The entries recorded so far: in first-definition order, one per key.
///
/// Keys are found through a flat index of their own: open addressing with
/// linear probing over a power-of-two array of (hash, position) slots, kept at
/// most half full. Keys are only ever added, so nothing is removed. This is
/// written here because std::unordered_map, which allocates a node per key and
/// takes a prime modulus on every probe, was most of the time spent on a large
/// file, and the project links no flat hash map library.
class EntryTable {
 public:
  /// Records `key`, replacing an earlier value of the same key.
  void Set(std::string_view key, std::string value) {
    uint32_t hash = Hash(key);
    Slot& slot = slots_[Probe(key, hash)];
    if (slot.position != 0) {
      entries_[slot.position - 1].value = std::move(value);
      return;
    }
    entries_.push_back({std::string(key), std::move(value)});
    slot = {hash, static_cast<uint32_t>(entries_.size())};
    if (entries_.size() * 2 > slots_.size()) Grow();
  }
  /// The latest value of `key`, or nullptr when no line has defined it.
  const std::string* Find(std::string_view key) const {
    const Slot& slot = slots_[Probe(key, Hash(key))];
    return slot.position == 0 ? nullptr : &entries_[slot.position - 1].value;
  }
  std::vector<Entry> Take() && { return std::move(entries_); }

 private:
  // Eight bytes a slot, so that the index of a large file stays small
  // enough for the caches. Positions fit in 32 bits because ParseEnvFile
  // takes no file of 4 GiB or more.
  struct Slot {
    uint32_t hash = 0;
    uint32_t position = 0;  ///< one more than the entry's index; 0 for a free slot
  };

  /// FNV-1a, inlined because names are short, with a final mix that brings
  /// every byte into the low bits the index is taken from.
  static uint32_t Hash(std::string_view key) {
    uint64_t h = 14695981039346656037ull;
    for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h ^= h >> 32;
    h *= 0x9e3779b97f4a7c15ull;
    return static_cast<uint32_t>(h ^ (h >> 29));
  }

  /// The slot that holds `key`, or the free slot where it belongs.
  size_t Probe(std::string_view key, uint32_t hash) const {
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.position == 0) return i;
      if (slot.hash == hash && entries_[slot.position - 1].key == key) return i;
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

  std::vector<Entry> entries_;
  std::vector<Slot> slots_ = std::vector<Slot>(16);
};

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

bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

/// Replaces each $NAME, ${NAME} by the value an earlier line gave NAME (or
/// nothing); keeps "$(" forms and nameless dollars as written, and turns a
/// backslashed reference into its plain text.
std::string ExpandVariables(std::string_view s, const EntryTable& table) {
  std::string out;
  out.reserve(s.size());
  // The last name looked up, since a value tends to repeat its references.
  std::string_view lastName;
  const std::string* lastValue = nullptr;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t dollar = s.find('$', pos);
    if (dollar == npos) break;
    bool escaped = dollar > pos && s[dollar - 1] == '\\';
    size_t start = escaped ? dollar - 1 : dollar;
    out.append(s.substr(pos, start - pos));
    size_t end = dollar + 1;
    bool paren = end < s.size() && s[end] == '(';
    if (paren) ++end;
    if (end < s.size() && s[end] == '{') ++end;
    size_t name_begin = end;
    while (end < s.size() && IsNameChar(s[end])) ++end;
    std::string_view name = s.substr(name_begin, end - name_begin);
    if (end < s.size() && s[end] == '}') ++end;
    std::string_view match = s.substr(start, end - start);
    if (escaped) {
      out.append(match.substr(1));
    } else if (paren || name.empty()) {
      out.append(match);
    } else {
      if (lastName.data() == nullptr || !SameName(name, lastName)) {
        lastName = name;
        lastValue = table.Find(name);
      }
      if (lastValue != nullptr) out.append(*lastValue);
    }
    pos = end;
  }
  out.append(s.substr(pos));
  return out;
}

/// Inside double quotes: "\n" and "\r" become a newline and a carriage
/// return; every other backslash pair stays for the next step.
std::string DecodeLineBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (size_t slash = s.find('\\'); slash != npos && slash + 1 < s.size(); slash = s.find('\\', pos)) {
    out.append(s.substr(pos, slash - pos));
    char next = s[slash + 1];
    if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else {
      out.append(s.substr(slash, 2));
    }
    pos = slash + 2;
  }
  out.append(s.substr(pos));
  return out;
}

/// Inside double quotes, after DecodeLineBreaks: a backslash stands for the
/// character behind it, except in front of "$", where it is left to mark a
/// literal reference.
std::string DropBackslashes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (size_t slash = s.find('\\'); slash != npos && slash + 1 < s.size(); slash = s.find('\\', pos)) {
    bool keep = s[slash + 1] == '$';
    out.append(s.substr(pos, keep ? slash + 2 - pos : slash - pos));
    if (!keep) out += s[slash + 1];
    pos = slash + 2;
  }
  out.append(s.substr(pos));
  return out;
}

std::string ParseValue(std::string_view raw, const EntryTable& table) {
  std::string_view value = Trim(raw, IsBlank);
  if (value.size() <= 1) return std::string(value);
  std::string_view inner = value.substr(1, value.size() - 2);
  if (value.front() == '\'' && value.back() == '\'') return std::string(inner);
  if (value.front() == '"' && value.back() == '"') {
    if (inner.find('\\') == npos) return ExpandVariables(inner, table);
    return ExpandVariables(DropBackslashes(DecodeLineBreaks(inner)), table);
  }
  return ExpandVariables(value, table);
}

/// Parses one line that is not ignored into `table`; false when it has
/// neither "=" nor ":". `scratch` is room for the line without comments.
bool ParseLine(std::string_view raw_line, EntryTable& table, std::string& scratch) {
  std::string_view line = StripComments(raw_line, scratch);
  // The first ":" separates when it comes before the first "=" or there is no "=".
  size_t equals = line.find('=');
  size_t colon = line.substr(0, equals).find(':');
  size_t sep = colon != npos ? colon : equals;
  if (sep == npos) return false;
  std::string_view key = line.substr(0, sep);
  if (key.starts_with("export")) key.remove_prefix(6);
  key = Trim(key, IsBlank);
  table.Set(key, ParseValue(line.substr(sep + 1), table));
  return true;
}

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

std::optional<std::vector<Entry>> ParseEnvFile(std::string_view content) {
  if (content.size() >= (size_t{1} << 32)) return std::nullopt;
  EntryTable table;
  std::string scratch;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t newline = content.find('\n', pos);
    size_t end = newline == npos ? content.size() : newline;
    if (end - pos > kMaxEnvLine) return std::nullopt;
    std::string_view line = content.substr(pos, end - pos);
    // A carriage return ends the line in front of a newline or at the end of the file.
    if (line.ends_with('\r')) line.remove_suffix(1);
    pos = end + 1;
    if (IsIgnoredLine(line)) continue;
    if (!ParseLine(line, table, scratch)) return std::nullopt;
  }
  return std::move(table).Take();
}

void ApplyEnvFile(const std::string& path) {
  base::Result<std::string> content = base::ReadFile(path);
  if (!content.ok()) return;
  std::optional<std::vector<Entry>> entries = ParseEnvFile(*content);
  if (!entries) return;
  std::unordered_set<std::string> present = EnvironmentNames();
  for (const Entry& entry : *entries) {
    bool has_nul = entry.key.find('\0') != npos || entry.value.find('\0') != npos;
    if (entry.key.empty() || has_nul || present.contains(entry.key)) continue;
    ::setenv(entry.key.c_str(), entry.value.c_str(), 1);
  }
}

void loadEnvFile() { ApplyEnvFile(".env"); }

}  // namespace verdaline::env
