// Reading a record from the environment, driven by one descriptor per field.
// A descriptor gives the field's declared name, what it holds and how its
// environment key is made; decodeEnvironment reads every field in declaration
// order and converts the text it finds by the field's kind. The descriptors
// of the settings also carry what other parts of the plugin read about a
// setting (a secret, a Helm-4-only option, ...), so that it is said once.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/status.h"
#include "internal/base/stream.h"
#include "internal/env/variables.h"

namespace verdaline::env {

/// How a field's text is read, beyond what its member holds.
enum class Form {
  plain,   ///< a text as found, a flag, or a list cut at commas
  digits,  ///< a text of ASCII digits, kept without leading zeros; empty means none
  words,   ///< a list of words, split as a shell splits them (ShellWords)
  flag,    ///< a text that is empty (unset) or a flag, kept as "true" or "false"
};

/// The older name of a setting, whose keys are read before its current
/// ones: an explicit name (which, like a current one, falls back to its plain
/// key in the PLUGIN_ pass), else the declared name's words or the declared
/// name itself.
struct OlderName {
  bool given = false;                  ///< whether the setting has an older name
  std::string_view explicitName = {};  ///< the explicit older name, or empty
  bool splitWords = false;             ///< else the declared name's words joined by "_"
};

/// How one field of record type R is read, and what the rest of the plugin
/// knows about it: the marks of its row in the settings table (settings.inc).
template <class R>
struct Field {
  /// Where the value lives: a text, a flag, a list of texts or a stream.
  using Member = std::variant<std::string R::*, bool R::*, std::vector<std::string> R::*,
                              base::OutputStream* R::*>;
  std::string_view name;          ///< the declared name, such as "KubeToken"
  Member member;                  ///< the field itself
  std::string_view explicitName = {};  ///< the explicit key name, or empty
  bool splitWords = false;        ///< key made of the name's words joined by "_"
  bool ignored = false;           ///< never read from the environment
  Form form = Form::plain;        ///< digits for a text, words for a list
  OlderName older = {};           ///< the older name, if the setting has one
  bool secret = false;            ///< its value is one of the run's secrets
  bool keyMaterial = false;       ///< may hold key material: the dump never shows it
  bool helm4Only = false;         ///< only Helm 4 takes the option it passes
  std::string_view helm3Takes = {};  ///< of a Helm-4-only text: the one value Helm 3 takes too
  bool renamedInHelm4 = false;    ///< Helm 4 knows the option it passes by another name
  bool shapesManifest = false;    ///< its options decide what the upgrade renders
};

/// Cuts a declared name into its words ("SkipTLSVerify" -> Skip, TLS, Verify).
std::vector<std::string> SplitWords(std::string_view name);

/// The key of a field with the given descriptor marks under `prefix`
/// ("" or "plugin"), in upper case.
std::string KeyOf(std::string_view name, std::string_view explicitName, bool splitWords,
                  std::string_view prefix);

/// Converts a flag text: 1 t T TRUE true True, 0 f F FALSE false False.
base::Result<bool> ParseFlag(std::string_view text);

/// Converts a list text: empty or all white space gives the empty list,
/// otherwise the text cut at every ",".
std::vector<std::string> ParseList(std::string_view text);

/// Converts a digits text: empty stays empty; otherwise ASCII digits only,
/// at most 2147483647, given back without leading zeros.
base::Result<std::string> ParseDigits(std::string_view text);

namespace detail {
base::Status ConversionError(const std::string& key, std::string_view field, std::string_view text,
                             std::string_view type, const base::Status& cause);
/// The field's text converted by its form.
base::Status ConvertText(std::string& into, std::string_view text, Form form);
base::Status ConvertList(std::vector<std::string>& into, std::string_view text, Form form);
}  // namespace detail

/// Assigns the fields of `record` from the variables `vars` under `prefix`
/// and returns the failure of the first value that does not convert; a field
/// whose value does not convert keeps what it held, and the fields after it
/// are still read, so that the caller knows every secret the record holds
/// when it reports the failure.
template <class R>
base::Status decodeEnvironment(std::string_view prefix, R& record, std::span<const Field<R>> fields,
                               const Variables& vars) {
  base::Status first;
  auto failed = [&first](base::Status s) {
    if (first.ok()) first = std::move(s);
  };
  for (const Field<R>& f : fields) {
    if (f.ignored) continue;
    std::string key = KeyOf(f.name, f.explicitName, f.splitWords, prefix);
    std::optional<std::string_view> text = vars.Lookup(key);
    if (!text && !f.explicitName.empty()) {
      text = vars.Lookup(KeyOf(f.explicitName, {}, false, {}));
    }
    if (!text) continue;
    if (auto m = std::get_if<std::string R::*>(&f.member)) {
      base::Status s = detail::ConvertText(record.*(*m), *text, f.form);
      if (!s.ok()) failed(detail::ConversionError(key, f.name, *text, f.form == Form::flag ? "bool" : "digits", s));
    } else if (auto m = std::get_if<std::vector<std::string> R::*>(&f.member)) {
      base::Status s = detail::ConvertList(record.*(*m), *text, f.form);
      if (!s.ok()) failed(detail::ConversionError(key, f.name, *text, "words", s));
    } else if (auto m = std::get_if<bool R::*>(&f.member)) {
      base::Result<bool> flag = ParseFlag(*text);
      if (flag.ok()) {
        record.*(*m) = *flag;
      } else {
        failed(detail::ConversionError(key, f.name, *text, "bool", flag.status()));
      }
    }
  }
  return first;
}

}  // namespace verdaline::env
