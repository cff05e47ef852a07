#include "internal/env/registry.h"

#include <fmt/format.h>

#include "internal/base/ascii.h"
#include "internal/base/quote.h"

namespace verdaline::env {

namespace {

// A name a shell would take for a variable.
bool variableName(std::string_view name) {
  if (name.empty() || base::IsAsciiDigit(name[0])) return false;
  for (char c : name) {
    if (!base::IsAsciiAlnum(c) && c != '_') return false;
  }
  return true;
}

}  // namespace

Registry ReadRegistry(const std::string& spec, size_t index, const Variables& vars) {
  Registry r;
  r.Index = index;
  size_t eq = spec.find('=');
  r.Host = spec.substr(0, eq);
  if (eq == std::string::npos) return r;
  size_t colon = spec.find(':', eq + 1);
  r.Username = spec.substr(eq + 1, colon == std::string::npos ? std::string::npos : colon - eq - 1);
  if (colon == std::string::npos) return r;
  r.PasswordVariable = spec.substr(colon + 1);
  r.WellFormed = !r.Host.empty() && !r.Username.empty() && variableName(r.PasswordVariable);
  if (r.WellFormed) r.Password = std::string(vars.Lookup(r.PasswordVariable).value_or(""));
  return r;
}

base::Status CheckRegistry(const Registry& r) {
  std::string entry = fmt::format("oci_registries entry {}", r.Index);
  if (!r.Host.empty()) entry += fmt::format(" ({})", base::EscapeUnprintable(r.Host));
  if (!r.WellFormed) {
    return base::Status::Error(fmt::format(
        "{} is not HOST=USER:VARIABLE, where VARIABLE names the environment variable that holds the password",
        entry));
  }
  if (r.Password.empty()) {
    return base::Status::Error(
        fmt::format("{}: the variable it names for user {} holds no password", entry,
                    base::EscapeUnprintable(r.Username)));
  }
  return base::Status();
}

}  // namespace verdaline::env
