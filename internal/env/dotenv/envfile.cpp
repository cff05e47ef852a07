#include "internal/env/dotenv/envfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <unordered_set>

#include <fmt/format.h>

#include "internal/base/argspace.h"
#include "internal/base/ascii.h"
#include "internal/base/file.h"
#include "internal/base/text_buffer.h"
#include "internal/env/dotenv/entry_table.h"
#include "internal/env/dotenv/pipelineonly.h"
#include "internal/env/settingnames.h"

extern char** environ;

namespace verdaline::env::dotenv {
namespace {

constexpr size_t kNpos = std::string_view::npos;

bool isBlank(char c) { return c == ' '; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

/// `s` without the characters that `strip` picks at either end.
template <class Pred>
std::string_view trim(std::string_view s, Pred strip) {
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return s;
}

/// A line holding only blanks, or a comment.
bool isIgnoredLine(std::string_view line) {
  std::string_view trimmed = trim(line, isSpace);
  return trimmed.empty() || trimmed.front() == '#';
}

bool hasOne(std::string_view s, char c) {
  size_t first = s.find(c);
  return first != kNpos && s.find(c, first + 1) == kNpos;
}

/// Drops "#" comments but keeps a "#" inside quotes. The line is cut at every
/// "#"; a segment with a single quote of either kind opens or closes a quoted
/// stretch, and the segments inside such a stretch (the closing one included)
/// are kept, as is the first segment. The kept text goes to `kept` when the
/// line has a "#"; the result views either it or `line`.
std::string_view stripComments(std::string_view line, std::string& kept) {
  if (line.find('#') == kNpos) return line;
  kept.clear();
  bool anyKept = false;
  bool quoteOpen = false;
  auto keep = [&](std::string_view segment) {
    if (anyKept) kept += '#';
    kept.append(segment);
    anyKept = true;
  };
  size_t begin = 0;
  for (;;) {
    size_t end = line.find('#', begin);
    std::string_view segment = line.substr(begin, end == kNpos ? kNpos : end - begin);
    if (hasOne(segment, '"') || hasOne(segment, '\'')) {
      if (quoteOpen) {
        quoteOpen = false;
        keep(segment);  // now anyKept holds and the quote is closed: not kept again below
      } else {
        quoteOpen = true;
      }
    }
    if (!anyKept || quoteOpen) keep(segment);
    if (end == kNpos) break;
    begin = end + 1;
  }
  return kept;
}

/// Whether two names are the same, compared in line: names are short, and a
/// call to memcmp for each reference costs more than the comparison.
bool sameName(std::string_view a, std::string_view b) {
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
  for (int c = 0; c < 256; ++c) chars[c] = base::IsAsciiUpper(static_cast<char>(c)) || base::IsAsciiDigit(static_cast<char>(c)) || c == '_';
  return chars;
}();

bool isNameChar(char c) { return kNameChars[static_cast<unsigned char>(c)]; }

/// The first "$" of [from, to), or nullptr. References tend to follow each
/// other closely, so the next few bytes are looked at here before the rest is
/// handed to memchr.
const char* findDollar(const char* from, const char* to) {
  const char* near = to - from > 8 ? from + 8 : to;
  for (const char* p = from; p < near; ++p) {
    if (*p == '$') return p;
  }
  if (near == to) return nullptr;
  return static_cast<const char*>(std::memchr(near, '$', static_cast<size_t>(to - near)));
}

/// How far references may grow the values: the one being built, and all
/// values of the file together.
struct Budget {
  size_t value = 0;     ///< the most bytes the value being built may take
  size_t inserted = 0;  ///< bytes references may still insert into the file
};

/// Replaces each $NAME, ${NAME} by the value an earlier line gave NAME (or
/// nothing); keeps "$(" forms and nameless dollars as written, and turns a
/// backslashed reference into its plain text. The result is stored in the
/// table's text, where it is built in place; nullopt when it would outgrow
/// `budget`, which is checked before each value is put in, so that what is
/// stored never grows past the budget by more than the line's own text.
std::optional<std::string_view> expandVariables(std::string_view s, EntryTable& table, Budget& budget) {
  Arena& out = table.Text();
  const char* const end = s.data() + s.size();
  const char* dollar = findDollar(s.data(), end);
  if (dollar == nullptr) return out.Copy(s);
  out.Start();
  size_t length = 0;  // of what has been appended
  auto copy = [&](const char* from, const char* to) {
    out.Append({from, static_cast<size_t>(to - from)});
    length += static_cast<size_t>(to - from);
  };
  // The last name looked up, since a value tends to repeat its references.
  std::string_view lastName;
  const std::string_view* lastValue = nullptr;
  const char* copied = s.data();  // the text before it has been handled
  for (; dollar != nullptr; dollar = findDollar(copied, end)) {
    bool escaped = dollar > copied && dollar[-1] == '\\';
    copy(copied, dollar - escaped);
    const char* p = dollar + 1;
    bool paren = p < end && *p == '(';
    p += paren;
    p += p < end && *p == '{';
    const char* name = p;
    while (p < end && isNameChar(*p)) ++p;
    std::string_view nameText(name, static_cast<size_t>(p - name));
    p += p < end && *p == '}';
    if (escaped || paren || nameText.empty()) {
      copy(dollar, p);
    } else {
      if (lastName.data() == nullptr || !sameName(nameText, lastName)) {
        lastName = nameText;
        lastValue = table.Find(nameText);
      }
      if (lastValue != nullptr) {
        size_t n = lastValue->size();
        if (length + n > budget.value || n > budget.inserted) return std::nullopt;
        budget.inserted -= n;
        copy(lastValue->data(), lastValue->data() + n);
      }
    }
    copied = p;
  }
  copy(copied, end);
  if (length > budget.value) return std::nullopt;
  return out.Finish();
}

/// Inside double quotes, taking backslash pairs from left to right: "\n" and
/// "\r" become a newline and a carriage return, "\$" stays to mark a literal
/// reference, and any other backslash stands for the character behind it. A
/// backslash at the very end stays. The result goes to `out`.
std::string_view unescape(std::string_view s, base::TextBuffer& out) {
  size_t slash = s.find('\\');
  if (slash == kNpos || slash + 1 == s.size()) return s;
  out.Clear();
  size_t pos = 0;
  for (; slash != kNpos && slash + 1 < s.size(); slash = s.find('\\', pos)) {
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
  return out.View();
}

/// The value after unquoting and expansion, stored in the table's text;
/// nullopt when references would make it outgrow `budget`. `unescaped` is
/// room for a double-quoted value after its backslashes.
std::optional<std::string_view> parseValue(std::string_view raw, EntryTable& table, base::TextBuffer& unescaped,
                                           Budget& budget) {
  std::string_view value = trim(raw, isBlank);
  if (value.size() <= 1) return table.Text().Copy(value);
  std::string_view inner = value.substr(1, value.size() - 2);
  if (value.front() == '\'' && value.back() == '\'') return table.Text().Copy(inner);
  if (value.front() == '"' && value.back() == '"') {
    return expandVariables(unescape(inner, unescaped), table, budget);
  }
  return expandVariables(value, table, budget);
}

/// A line that defines a key, split from its value.
struct Definition {
  std::string_view key;    ///< the name, trimmed and without "export"
  std::string_view value;  ///< the unparsed text after the separator
};

/// Splits a line that is not ignored; false when it has neither "=" nor ":".
/// `uncommented` is room for the line without its comments.
bool splitLine(std::string_view rawLine, std::string& uncommented, Definition& out) {
  std::string_view line = stripComments(rawLine, uncommented);
  // The first ":" separates when it comes before the first "=" or there is no "=".
  size_t equals = line.find('=');
  size_t colon = line.substr(0, equals).find(':');
  size_t sep = colon != kNpos ? colon : equals;
  if (sep == kNpos) return false;
  std::string_view key = line.substr(0, sep);
  if (key.starts_with("export")) key.remove_prefix(6);
  out.key = trim(key, isBlank);
  out.value = line.substr(sep + 1);
  return true;
}

/// A line without its line end: a carriage return ends the line in front of
/// a newline or at the end of the file. nullopt when it is longer than
/// kMaxEnvLine, the carriage return counted.
std::optional<std::string_view> endLine(std::string_view line) {
  if (line.size() > kMaxEnvLine) return std::nullopt;
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

/// Reads a text a line at a time, each without its line end.
class LineReader {
 public:
  explicit LineReader(std::string_view content) : content_(content) {}
  bool Done() const { return pos_ >= content_.size(); }
  /// The next line, or nullopt when it is longer than kMaxEnvLine.
  std::optional<std::string_view> Next() {
    size_t newline = content_.find('\n', pos_);
    size_t end = newline == kNpos ? content_.size() : newline;
    if (end - pos_ > kMaxEnvLine) return std::nullopt;
    std::string_view line = content_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return endLine(line);
  }

 private:
  std::string_view content_;
  size_t pos_ = 0;
};

/// Reads an open file a line at a time through a buffer of fixed size, so
/// that memory never grows with the file: a line longer than kMaxEnvLine
/// fails as soon as the buffer holds that much of it.
class FileLines {
 public:
  explicit FileLines(int fd) : fd_(fd), buf_(std::make_unique_for_overwrite<char[]>(kSize)) {}
  enum class Got { line, end, failed };
  /// The next line into `line`; `failed` for a read error or a long line.
  Got Next(std::string_view& line) {
    for (;;) {
      const char* start = buf_.get() + begin_;
      const void* newline = std::memchr(start, '\n', end_ - begin_);
      if (newline != nullptr) {
        size_t length = static_cast<size_t>(static_cast<const char*>(newline) - start);
        begin_ += length + 1;
        return got(endLine({start, length}), line);
      }
      if (end_ - begin_ > kMaxEnvLine) return Got::failed;
      if (eof_) {
        if (begin_ == end_) return Got::end;
        std::string_view rest(start, end_ - begin_);
        begin_ = end_;
        return got(endLine(rest), line);
      }
      if (!fill()) return Got::failed;
    }
  }
  /// The start of the file, read ahead to size the parser; false on a read error.
  bool Peek(std::string_view& start) {
    if (end_ == 0 && !eof_ && !fill()) return false;
    start = {buf_.get() + begin_, end_ - begin_};
    return true;
  }

 private:
  /// Room for the longest line, its newline, and one more read.
  static constexpr size_t kSize = kMaxEnvLine + 1 + 65536;

  static Got got(std::optional<std::string_view> ended, std::string_view& line) {
    if (!ended) return Got::failed;
    line = *ended;
    return Got::line;
  }
  /// Moves the unread text to the front and reads more behind it.
  bool fill() {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    for (;;) {
      ssize_t n = ::read(fd_, buf_.get() + end_, kSize - end_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      eof_ = n == 0;
      end_ += static_cast<size_t>(n);
      return true;
    }
  }

  int fd_;
  std::unique_ptr<char[]> buf_;
  size_t begin_ = 0, end_ = 0;  ///< the unread text in buf_
  bool eof_ = false;
};

/// The parser of one file, fed a line at a time. Every key and value it
/// keeps is a copy in the table's text, so a line may be dropped once it is
/// parsed, and what it keeps is bounded by kMaxEnvFileText.
class Parser {
 public:
  /// For a file of `size` bytes that begins with `start`.
  Parser(std::string_view start, size_t size) : table_(start, size) {}
  /// Parses one line; false when the file must be rejected.
  bool Line(std::string_view line) {
    if (isIgnoredLine(line)) return true;
    if (!splitLine(line, uncommented_, d_)) return false;
    // "KEY=value" and its NUL must fit in one environment string.
    budget_.value = kMaxEnvString - std::min(kMaxEnvString, d_.key.size() + 2);
    std::optional<std::string_view> value = parseValue(d_.value, table_, unescaped_, budget_);
    if (!value) return false;
    stored_ += d_.key.size() + value->size();
    if (stored_ > kMaxEnvFileText) return false;
    table_.Set(d_.key, *value);
    return true;
  }
  EnvFile Finish() && { return std::move(table_).Take(); }

 private:
  EntryTable table_;
  Budget budget_{0, kMaxEnvExpansion};
  base::TextBuffer unescaped_;
  std::string uncommented_;
  Definition d_;
  size_t stored_ = 0;  ///< the bytes of keys and values kept so far
};

/// Parses the open file `fd`, of `size` bytes as it was opened.
std::optional<EnvFile> parseFile(int fd, size_t size) {
  FileLines lines(fd);
  std::string_view start;
  if (!lines.Peek(start)) return std::nullopt;
  Parser parser(start, size);
  std::string_view line;
  for (;;) {
    switch (lines.Next(line)) {
      case FileLines::Got::end:
        return std::move(parser).Finish();
      case FileLines::Got::failed:
        return std::nullopt;
      case FileLines::Got::line:
        if (!parser.Line(line)) return std::nullopt;
    }
  }
}

/// The names of an environ-style list: each entry's text before its "=".
std::unordered_set<std::string_view> names(char* const* env) {
  std::unordered_set<std::string_view> names;
  for (char* const* e = env; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    names.insert(entry.substr(0, entry.find('=')));
  }
  return names;
}

/// Whether `entry` can be an environment variable: setenv refuses an empty
/// name and one with "=", and a NUL byte would cut the entry short.
bool settable(const Entry& entry) {
  return !entry.key.empty() && entry.key.find_first_of(std::string_view("=\0", 2)) == kNpos &&
         entry.value.find('\0') == kNpos;
}

}  // namespace

std::optional<EnvFile> ParseEnvFile(std::string_view content) {
  Parser parser(content, content.size());
  for (LineReader lines(content); !lines.Done();) {
    std::optional<std::string_view> line = lines.Next();
    if (!line || !parser.Line(*line)) return std::nullopt;
  }
  return std::move(parser).Finish();
}

// Setting the variables one by one with setenv would take time quadratic in
// their number, as each call looks through the whole environment and copies
// it; the new environment is built here once instead.
Environment MergeEnvironment(char* const* current, const EnvFile& file) {
  std::unordered_set<std::string_view> present = names(current);
  std::set<std::string, std::less<>> given = SettingNamesGiven(present);
  std::vector<const Entry*> added;
  added.reserve(file.Entries().size());
  size_t bytes = 0;
  Environment env;
  for (const Entry& entry : file.Entries()) {
    if (!settable(entry) || present.contains(entry.key) || given.contains(entry.key)) continue;
    if (!PipelineOnly(entry.key).empty()) {
      env.refused_.emplace_back(entry.key);
      continue;
    }
    added.push_back(&entry);
    env.added_.emplace_back(entry.key);
    bytes += entry.key.size() + entry.value.size() + 2;
  }
  env.entries_.reserve(present.size() + added.size() + 1);
  for (char* const* e = current; e != nullptr && *e != nullptr; ++e) env.entries_.push_back(*e);
  env.text_ = std::make_unique_for_overwrite<char[]>(bytes);
  char* at = env.text_.get();
  for (const Entry* entry : added) {
    env.entries_.push_back(at);
    at = std::copy(entry->key.begin(), entry->key.end(), at);
    *at++ = '=';
    at = std::copy(entry->value.begin(), entry->value.end(), at);
    *at++ = '\0';
  }
  env.entries_.push_back(nullptr);
  return env;
}

void InstallEnvironment(Environment env) {
  // Every environment installed stays, since a later one still points into
  // the entries of those before it.
  static std::vector<Environment> installed;
  installed.push_back(std::move(env));
  environ = installed.back().Data();
}

Applied ApplyEnvFile(const std::string& path) {
  base::Result<base::File> opened = base::OpenRegularFile(path);
  if (!opened.ok()) return {};
  struct stat st {};
  if (::fstat(opened->Fd(), &st) != 0) return {};
  std::optional<EnvFile> file = parseFile(opened->Fd(), static_cast<size_t>(st.st_size));
  if (!file) return {};
  size_t before = base::StringsBytes(environ);
  Environment env = MergeEnvironment(environ, *file);
  Applied applied{.refused = env.Refused(), .added = env.Added()};
  InstallEnvironment(std::move(env));
  applied.bytes = base::StringsBytes(environ) - before;
  return applied;
}

Applied loadEnvFile() { return ApplyEnvFile(".env"); }

// A value that does not convert is reported as "... assigning NAME to
// Field: converting ..." (env::detail::ConversionError), naming the
// variable it was read from.
std::string WithOrigin(std::string_view failure, const Applied& applied) {
  constexpr std::string_view kAssigning = "assigning ";
  size_t at = failure.find(kAssigning);
  if (at == std::string_view::npos) return std::string(failure);
  std::string_view rest = failure.substr(at + kAssigning.size());
  std::string_view name = rest.substr(0, rest.find(" to "));
  if (name.empty() || name.size() == rest.size()) return std::string(failure);
  if (std::find(applied.added.begin(), applied.added.end(), name) == applied.added.end()) {
    return std::string(failure);
  }
  return fmt::format("{}; {} is set by the .env file in the working directory", failure, name);
}

std::string RefusedWarning(std::string_view name) {
  return fmt::format(
      "Warning: the .env file sets {}, which chooses {}: ignored, since only the pipeline may set it\n", name,
      PipelineOnly(name));
}

base::Status CheckEnvironmentSize(size_t fromEnvFile) {
  size_t space = base::ArgumentSpace();
  size_t bytes = base::StringsBytes(environ);
  if (bytes < space) return base::Status();
  std::string share = fromEnvFile == 0 ? "" : fmt::format(", {} of them from the .env file", fromEnvFile);
  return base::Status::Error(fmt::format(
      "the environment takes {} bytes{}: no program can be started with it, since the kernel passes a program at "
      "most {} bytes of arguments and environment with this stack limit",
      bytes, share, space));
}

}  // namespace verdaline::env::dotenv
