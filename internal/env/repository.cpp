#include "internal/env/repository.h"

#include "internal/env/ascii.h"

namespace verdaline::env {

namespace {

// The plain variable, or the PLUGIN_ one when the plain one is absent; an
// absent or empty variable gives the empty text.
std::string setting(const Variables& vars, const std::string& name) {
  std::optional<std::string_view> value = vars.Lookup(name);
  if (!value) value = vars.Lookup("PLUGIN_" + name);
  return value ? std::string(*value) : std::string();
}

}  // namespace

std::string CredentialKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (!IsAsciiAlnum(c)) c = '_';
  }
  return AsciiUpper(key);
}

std::string Repository::CredentialVariable(std::string_view what) const {
  return "REPO_" + CredentialKey(Name) + "_" + std::string(what);
}

Repository ParseRepository(std::string spec) {
  Repository repo;
  size_t eq = spec.find('=');
  if (eq != std::string::npos) {
    repo.HasURL = true;
    repo.Name = spec.substr(0, eq);
    repo.URL = spec.substr(eq + 1);
  }
  repo.Spec = std::move(spec);
  return repo;
}

Repository ReadRepository(std::string spec, const Variables& vars) {
  Repository repo = ParseRepository(std::move(spec));
  if (!repo.HasURL) return repo;
  repo.Username = setting(vars, repo.CredentialVariable("USERNAME"));
  repo.Password = setting(vars, repo.CredentialVariable("PASSWORD"));
  return repo;
}

}  // namespace verdaline::env
