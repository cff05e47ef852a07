#include "internal/env/references.h"

#include <cstdint>

#include "internal/base/ascii.h"
#include "internal/base/text_buffer.h"

namespace verdaline::env {
namespace {

/// One reference found at a dollar sign: the variable's name and the length
/// of the whole reference, braces included.
struct Reference {
  std::string_view name;
  size_t length = 0;
};

/// The reference that starts at `text[at]`, a dollar sign; an empty name
/// when there is none (a lone "$", "${}" or "${{").
Reference findVar(std::string_view text, size_t at) {
  size_t pos = at + 1;
  if (pos < text.size() && text[pos] == '{') ++pos;
  size_t nameBegin = pos;
  while (pos < text.size() && base::IsNameChar(text[pos])) ++pos;
  if (pos == nameBegin) return {};
  std::string_view name = text.substr(nameBegin, pos - nameBegin);
  if (pos < text.size() && text[pos] == '}') ++pos;
  return {name, pos - at};
}

}  // namespace

std::string ReplaceReferences(std::string_view text, const LookupFunc& lookup, const OnMissing& missing) {
  size_t unlimited = SIZE_MAX;
  return *ReplaceReferences(text, lookup, missing, unlimited);
}

std::optional<std::string> ReplaceReferences(std::string_view text, const LookupFunc& lookup, const OnMissing& missing,
                                             size_t& budget) {
  size_t pos = text.find('$');
  if (pos == std::string_view::npos) return std::string(text);
  base::TextBuffer out;
  size_t copied = 0;  // text[0, copied) has been handled
  while (pos != std::string_view::npos) {
    Reference ref = findVar(text, pos);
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

}  // namespace verdaline::env
