#include "internal/env/repository.h"

#include "internal/base/ascii.h"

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

// The authority of a URL runs from "://" to the first "/", "?" or "#"; its
// user information ends at the last "@" in it (RFC 3986).
std::string_view URLSecret(std::string_view text) {
  size_t scheme = text.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view authority = text.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  return colon == std::string_view::npos ? userinfo : userinfo.substr(colon + 1);
}

std::string CredentialKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (!base::IsAsciiAlnum(c)) c = '_';
  }
  return base::AsciiUpper(key);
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
