#include "internal/env/references.h"

#include <cstdint>
#include <cstdlib>

#include "internal/env/text_buffer.h"

namespace verdaline::env {
namespace {

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/// One reference found at a dollar sign: the variable's name and the length
/// of the whole reference, braces included.
struct Reference {
  std::string_view name;
  size_t length = 0;
};

/// The reference that starts at `text[at]`, a dollar sign; an empty name
/// when there is none (a lone "$", "${}" or "${{").
Reference referenceAt(std::string_view text, size_t at) {
  size_t pos = at + 1;
  if (pos < text.size() && text[pos] == '{') ++pos;
  size_t nameBegin = pos;
  while (pos < text.size() && isWordChar(text[pos])) ++pos;
  if (pos == nameBegin) return {};
  std::string_view name = text.substr(nameBegin, pos - nameBegin);
  if (pos < text.size() && text[pos] == '}') ++pos;
  return {name, pos - at};
}

}  // namespace

std::string ReplaceReferences(std::string_view text, const Lookup& lookup, const OnMissing& missing) {
  size_t unlimited = SIZE_MAX;
  return *ReplaceReferences(text, lookup, missing, unlimited);
}

std::optional<std::string> ReplaceReferences(std::string_view text, const Lookup& lookup, const OnMissing& missing,
                                             size_t& budget) {
  size_t pos = text.find('$');
  if (pos == std::string_view::npos) return std::string(text);
  TextBuffer out;
  size_t copied = 0;  // text[0, copied) has been handled
  while (pos != std::string_view::npos) {
    Reference ref = referenceAt(text, pos);
    if (ref.name.empty()) {
      pos = text.find('$', pos + 1);
      continue;
    }
    out.Append(text.substr(copied, pos - copied));
    if (std::optional<std::string_view> value = lookup(ref.name)) {
      if (value->size() > budget) return std::nullopt;
      budget -= value->size();
      out.Append(*value);
    } else if (missing) {
      missing(ref.name);
    }
    copied = pos + ref.length;
    pos = text.find('$', copied);
  }
  out.Append(text.substr(copied));
  return std::string(out.View());
}

std::optional<std::string_view> LookupEnv(std::string_view name) {
  // getenv would match "A=B" against the entry "A=B=c"; such a name, or one
  // with a NUL byte, cannot be a variable's name.
  if (name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace verdaline::env
