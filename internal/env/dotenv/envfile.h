// The start-up environment file. Before the settings are read, a ".env" file
// in the working directory may add variables to the process environment:
// one KEY=value (or KEY: value) per line, with "#" comments, an optional
// "export" in front of the key, single quotes for a literal value, double
// quotes for a value with \n and \r escapes, and $NAME, ${NAME} references to
// values that earlier lines of the same file define. A variable that the
// environment already has, even with an empty value, keeps its value, and a
// setting that the environment gives under any of its names (PLUGIN_MODE,
// say) is not given again under another (MODE), which would outrank it.
//
// The file is all or nothing: when any line is malformed, or longer than
// kMaxEnvLine bytes, or a definition whose references would make it longer
// than the kernel passes on (kMaxEnvString, kMaxEnvExpansion), or definitions
// holding more than kMaxEnvFileText in all, nothing at all is applied. Only a
// regular file is read, a line at a time through a buffer of fixed size.
// Parsing is one hand-written pass over the text (no regular expression
// library, whose backtracking can overflow the stack on long lines), and
// applying builds the new environment in one go, so that both take time
// linear in the file's size, and memory that the limits bound, not the file.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/status.h"
#include "internal/env/dotenv/arena.h"

namespace verdaline::env::dotenv {

/// The most bytes a line may hold in front of its newline (a carriage return
/// there counts), so that the line and its newline fit in 64 KiB.
inline constexpr size_t kMaxEnvLine = 65535;

/// The most bytes the kernel takes in one environment string, "KEY=value"
/// and the NUL that ends it (MAX_ARG_STRLEN): a definition whose references
/// make it longer could never reach helm.
inline constexpr size_t kMaxEnvString = 131072;

/// The most bytes that references may insert into the values of one file, all
/// together: the kernel never passes a program more than 6 MiB of argument
/// and environment strings (three quarters of its 8 MiB stack limit).
inline constexpr size_t kMaxEnvExpansion = size_t{6} << 20;

/// The most bytes the keys and values of one file may hold, all together,
/// a key or value given again counted again: far more than the kernel
/// passes a program with the usual 8 MiB stack limit, and the
/// bound of what parsing a file keeps in memory, whatever the file's size.
inline constexpr size_t kMaxEnvFileText = size_t{32} << 20;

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
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  friend class EntryTable;
  std::vector<Entry> entries_;
  Arena text_;  ///< what the entries view
};

/// Parses the whole file text; nullopt when any line is malformed or too long,
/// or references would make a definition longer than kMaxEnvString or insert
/// more than kMaxEnvExpansion bytes in all, or the definitions would hold more
/// than kMaxEnvFileText (then nothing must be applied).
std::optional<EnvFile> ParseEnvFile(std::string_view content);

/// A process environment made in one pass, in the form `environ` takes.
class Environment {
 public:
  /// The entries, "NAME=value" each, ending in nullptr.
  char** Data() { return entries_.data(); }
  /// The names the file would have added but may not set (PipelineOnly).
  const std::vector<std::string>& Refused() const { return refused_; }
  /// The names the file added.
  const std::vector<std::string>& Added() const { return added_; }

 private:
  friend Environment MergeEnvironment(char* const* current, const EnvFile& file);
  std::unique_ptr<char[]> text_;  ///< the added entries, one after another
  std::vector<char*> entries_;
  std::vector<std::string> refused_;
  std::vector<std::string> added_;
};

/// The entries of `current`, an environ-style list, followed by those of
/// `file` whose name `current` lacks. Left out too are entries with an empty
/// key, or a NUL byte in key or value, those that name a setting which
/// `current` gives already under another of its names (SettingNamesGiven),
/// and those that only the pipeline may set (PipelineOnly), which the
/// result lists as refused.
Environment MergeEnvironment(char* const* current, const EnvFile& file);

/// Makes `env` the process environment, kept for as long as the process
/// runs. Later setenv and unsetenv calls work on it as on any other.
void InstallEnvironment(Environment env);

/// What applying a file did.
struct Applied {
  size_t bytes = 0;                   ///< what the added entries take in a new program (base::StringsBytes)
  std::vector<std::string> refused{};  ///< the names it was not allowed to set (PipelineOnly)
  std::vector<std::string> added{};    ///< the names it set
};

/// Applies the file at `path`, read a line at a time as ParseEnvFile parses
/// a text, to the process environment: adds each entry whose name is not
/// present at all, as MergeEnvironment does. A missing, unreadable or
/// malformed file, or anything but a regular file (a FIFO, a device, a
/// directory) changes nothing.
Applied ApplyEnvFile(const std::string& path);

/// Applies ".env" of the working directory, as ApplyEnvFile does.
Applied loadEnvFile();

/// `failure`, a settings error, with "; DEBUG is set by the .env file in
/// the working directory" when the variable it names is one the file added:
/// a repository's file can break a step whose own settings are right.
std::string WithOrigin(std::string_view failure, const Applied& applied);

/// The warning that the .env file tried to set `name`, which only the
/// pipeline may set: one line.
std::string RefusedWarning(std::string_view name);

/// Fails when the process environment is too large for any helm command to
/// start (base::ArgumentSpace), with a message that says how much of it
/// `fromEnvFile` bytes, which the .env file added, are.
base::Status CheckEnvironmentSize(size_t fromEnvFile);

}  // namespace verdaline::env::dotenv
