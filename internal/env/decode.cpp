#include "internal/env/decode.h"

#include <fmt/format.h>

#include "internal/base/ascii.h"
#include "internal/base/quote.h"
#include "internal/base/utf8.h"
#include "internal/env/shellwords.h"

namespace verdaline::env {

namespace {

size_t runOf(std::string_view s, size_t i, bool capitals) {
  while (i < s.size() && base::IsAsciiUpper(s[i]) == capitals) ++i;
  return i;
}

}  // namespace

// Each word is a run of non-capitals, else capitals followed by non-capitals,
// else a run of capitals; a word of two or more capitals followed by
// non-capitals is then cut in front of its last capital ("TLSVerify").
std::vector<std::string> SplitWords(std::string_view name) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < name.size()) {
    size_t caps = runOf(name, i, true);
    // A word that starts without a capital ends at the next capital. Otherwise the word runs on
    // through the non-capitals behind its capitals, and with none there, as in "URL", end equals
    // caps and the run stays whole.
    size_t end = caps == i ? runOf(name, i, false) : runOf(name, caps, false);
    if (caps - i >= 2 && end > caps) {
      // In "SkipTLSVerify" the second round has i = 4, caps = 8 and end = 13: three characters
      // from 4 give "TLS", and six from 7 give "Verify".
      words.emplace_back(name.substr(i, caps - 1 - i));
      words.emplace_back(name.substr(caps - 1, end - caps + 1));
    } else {
      words.emplace_back(name.substr(i, end - i));
    }
    i = end;
  }
  return words;
}

std::string KeyOf(std::string_view name, std::string_view explicitName, bool splitWords,
                  std::string_view prefix) {
  std::string base;
  if (!explicitName.empty()) {
    base = explicitName;
  } else if (splitWords) {
    base = fmt::format("{}", fmt::join(SplitWords(name), "_"));
  } else {
    base = name;
  }
  return base::AsciiUpper(prefix.empty() ? base : fmt::format("{}_{}", prefix, base));
}

base::Result<bool> ParseFlag(std::string_view text) {
  // The match is exact, so "tRUE", " true" and the empty text are all errors.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return base::Status::Error(
      fmt::format("env.parseFlag: parsing {}: invalid syntax", base::Quote(text)));
}

std::vector<std::string> ParseList(std::string_view text) {
  std::string_view rest = text;
  bool blank = true;
  // This scan only decides whether the text is blank; the cutting below works on the untouched
  // text, so " a, b," gives " a", " b" and an empty last item.
  while (!rest.empty() && blank) {
    auto [rune, len] = base::DecodeRune(rest);
    // A negative rune counts as text, so it ends the scan and the list is not taken for blank.
    blank = rune >= 0 && base::IsUnicodeSpace(rune);
    rest.remove_prefix(len);
  }
  if (blank) return {};
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // Without a further comma the count is npos - start, which substr clamps to the end of the
    // text.
    items.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

// Leading zeros are dropped because helm reads a number with one as octal
// (010 is 8); the limit is the largest int helm can take on any platform.
base::Result<std::string> ParseDigits(std::string_view text) {
  if (text.empty()) return std::string();
  auto failure = [&](std::string_view why) {
    return base::Status::Error(fmt::format("env.parseDigits: parsing {}: {}", base::Quote(text), why));
  };
  if (!base::justNumbers(text)) return failure("invalid syntax");
  size_t first = text.find_first_not_of('0');
  std::string_view digits = first == std::string_view::npos ? "0" : text.substr(first);
  constexpr std::string_view kMax = "2147483647";
  if (digits.size() > kMax.size() || (digits.size() == kMax.size() && digits > kMax)) {
    return failure("value out of range");
  }
  return std::string(digits);
}

namespace detail {

base::Status ConversionError(const std::string& key, std::string_view field, std::string_view text,
                             std::string_view type, const base::Status& cause) {
  return base::Status::Wrap(
      fmt::format("env.decodeEnvironment: assigning {} to {}: converting '{}' to type {}. details: ",
                  key, field, base::EscapeUnprintable(text), type),
      cause);
}

base::Status ConvertText(std::string& into, std::string_view text, Form form) {
  if (form == Form::flag) {
    // An empty flag leaves the field as it was, whereas an empty digits or plain text overwrites
    // it with the empty text.
    if (text.empty()) return base::Status();
    base::Result<bool> flag = ParseFlag(text);
    if (!flag.ok()) return flag.status();
    into = *flag ? "true" : "false";
    return base::Status();
  }
  if (form != Form::digits) {
    into = std::string(text);
    return base::Status();
  }
  base::Result<std::string> digits = ParseDigits(text);
  if (!digits.ok()) return digits.status();
  into = std::move(digits).value();
  return base::Status();
}

base::Status ConvertList(std::vector<std::string>& into, std::string_view text, Form form) {
  if (form != Form::words) {
    into = ParseList(text);
    return base::Status();
  }
  base::Result<std::vector<std::string>> words = ShellWords(text);
  if (!words.ok()) return base::Status::Wrap("env.shellWords: ", words.status());
  into = std::move(words).value();
  return base::Status();
}

}  // namespace detail

}  // namespace verdaline::env
