// The start-up environment file. Before the settings are read, a ".env" file
// in the working directory may add variables to the process environment:
// one KEY=value (or KEY: value) per line, with "#" comments, an optional
// "export" in front of the key, single quotes for a literal value, double
// quotes for a value with \n and \r escapes, and $NAME, ${NAME} references to
// values that earlier lines of the same file define. A variable that the
// environment already has, even with an empty value, keeps its value.
//
// The file is all or nothing: when any line is malformed, or longer than
// kMaxEnvLine bytes, nothing at all is applied. Parsing is one hand-written
// pass over the text (no regular expression library, whose backtracking can
// overflow the stack on long lines), linear in the file's size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/arena.h"

namespace verdaline::env {

/// The most bytes a line may hold in front of its newline (a carriage return
/// there counts), so that the line and its newline fit in 64 KiB.
inline constexpr size_t kMaxEnvLine = 65535;

/// One KEY=value definition of the file.
struct Entry {
  std::string_view key;    ///< the variable's name, possibly empty
  std::string_view value;  ///< the value after unquoting and expansion
  bool operator==(const Entry&) const = default;
};

/// A parsed file. Its entries view text that the file holds itself, in an
/// arena rather than a string apiece, so they stay valid as long as the file
/// does, also after it is moved.
class EnvFile {
 public:
  /// The entries in first-definition order, one per key, holding the last value given.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  friend class EntryTable;
  std::vector<Entry> entries_;
  base::Arena text_;  ///< what the entries view
};

/// Parses the whole file text; nullopt when any line is malformed or too long
/// (then nothing must be applied).
std::optional<EnvFile> ParseEnvFile(std::string_view content);

/// Applies the file at `path` to the process environment: adds each entry
/// whose name is not present at all. Entries with an empty key, or a NUL byte
/// in key or value, are skipped. A missing, unreadable or malformed file
/// changes nothing; nothing is reported.
void ApplyEnvFile(const std::string& path);

/// Applies ".env" of the working directory, as ApplyEnvFile does.
void loadEnvFile();

}  // namespace verdaline::env
