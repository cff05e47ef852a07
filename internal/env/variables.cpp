#include "internal/env/variables.h"

#include <unistd.h>  // environ

namespace verdaline::env {

Variables::Variables(char* const* entries) {
  size_t count = 0;
  for (char* const* e = entries; e != nullptr && *e != nullptr; ++e) ++count;
  values_.reserve(count);
  for (char* const* e = entries; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    // An entry without "=" defines no variable; getenv passes over it too.
    if (eq == std::string_view::npos) continue;
    values_.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
}

Variables Variables::Current() { return Variables(environ); }

std::optional<std::string_view> Variables::Lookup(std::string_view name) const {
  // getenv would match "A=B" against the entry "A=B=c"; such a name, one with
  // a NUL byte or the empty one cannot be a variable's name.
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) return std::nullopt;
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace verdaline::env
