/*
 * Pairs the repositories of a Config with the user names and passwords found in the environment.
 * LoadCredentials takes the NAME in front of the first "=" of an AddRepos entry, builds its two
 * variable names through CredentialVariable and stores what they hold. FindCredential searches
 * those stored records, so loading has to come first.
 */
#include "internal/env/credentials.h"

#include <algorithm>
#include <optional>

#include "internal/env/references.h"

namespace verdaline::env {

namespace {

bool asciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The plain variable, or the PLUGIN_ one when the plain one is absent; an
// absent or empty variable gives the empty text.
std::string setting(const std::string& name) {
  std::optional<std::string_view> value = LookupEnv(name);
  if (!value) value = LookupEnv("PLUGIN_" + name);
  return value ? std::string(*value) : std::string();
}

}  // namespace

std::string CredentialKey(std::string_view repo) {
  std::string key(repo);
  for (char& c : key) {
    // Bytes are replaced, not characters, so a two-byte UTF-8 letter becomes "__". "my-charts" and
    // "my.charts" both give MY_CHARTS and so share their variables.
    if (!asciiAlnum(c)) c = '_';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

std::string CredentialVariable(std::string_view repo, std::string_view what) {
  return "REPO_" + CredentialKey(repo) + "_" + std::string(what);
}

void LoadCredentials(Config& cfg) {
  for (const std::string& spec : cfg.AddRepos) {
    size_t eq = spec.find('=');
    if (eq == std::string::npos) continue;
    std::string_view name = std::string_view(spec).substr(0, eq);
    if (FindCredential(cfg, name) != nullptr) continue;
    RepoCredential c{std::string(name), setting(CredentialVariable(name, "USERNAME")),
                     setting(CredentialVariable(name, "PASSWORD"))};
    if (c.Username.empty() && c.Password.empty()) continue;
    // The password is copied here because the record is moved from just below.
    if (!c.Password.empty()) cfg.Secrets.push_back(c.Password);
    cfg.RepoCredentials.push_back(std::move(c));
  }
  if (!cfg.OCIPassword.empty()) cfg.Secrets.push_back(cfg.OCIPassword);
}

const RepoCredential* FindCredential(const Config& cfg, std::string_view repo) {
  auto it = std::find_if(cfg.RepoCredentials.begin(), cfg.RepoCredentials.end(),
                         [&](const RepoCredential& c) { return c.Repo == repo; });
  // The pointer leads into the vector, so a later push_back to RepoCredentials can invalidate it.
  return it == cfg.RepoCredentials.end() ? nullptr : &*it;
}

}  // namespace verdaline::env
