#include "internal/env/config.h"

#include <array>

#include <fmt/format.h>

#include "internal/base/ascii.h"
#include "internal/base/base64.h"
#include "internal/base/pem.h"
#include "internal/base/quote.h"
#include "internal/base/redact.h"
#include "internal/env/decode.h"
#include "internal/env/fields.h"
#include "internal/env/references.h"
#include "internal/env/secretvalues.h"

namespace verdaline::env {

namespace {

// Settings that no longer exist; they only cause a warning.
constexpr std::array<std::string_view, 7> deprecatedVars = {
    "PURGE", "RECREATE_PODS", "TILLER_NS", "UPGRADE", "CANARY_IMAGE", "CLIENT_ONLY", "STABLE_REPO_URL"};

// Each entry of the repository list, parsed once, with its credentials; every
// password is a secret, one written into an entry's URL too.
void loadRepositories(Config& cfg, const Variables& vars) {
  cfg.Repositories.reserve(cfg.AddRepos.size());
  for (const std::string& spec : cfg.AddRepos) {
    cfg.Secrets.Add(URLSecret(spec));
    cfg.Repositories.push_back(ReadRepository(spec, vars));
    cfg.Secrets.Add(cfg.Repositories.back().Password);
  }
}

// Each entry of the registry list, parsed once, with the password its
// variable holds, which is a secret.
void loadRegistries(Config& cfg, const Variables& vars) {
  cfg.Registries.reserve(cfg.OCIRegistries.size());
  for (size_t i = 0; i < cfg.OCIRegistries.size(); ++i) {
    cfg.Registries.push_back(ReadRegistry(cfg.OCIRegistries[i], i + 1, vars));
    cfg.Secrets.Add(cfg.Registries.back().Password);
  }
}

// Records every secret of the settings read: the settings marked kSecret in
// the settings table, the private keys, what references bring in (replacing
// them), the repository and registry passwords and the secret values.
base::Status recordSecrets(Config& cfg, const Variables& vars) {
  for (const Field<Config>& f : ConfigFields()) {
    if (f.secret) cfg.Secrets.Add(TextOf(cfg, f));
  }
  for (const std::string& key : cfg.PrivateKeys()) cfg.Secrets.Add(key);
  base::Status s = cfg.loadValuesSecrets(vars);
  if (s.ok()) loadRepositories(cfg, vars);
  loadRegistries(cfg, vars);
  base::Status values = RecordSecretValues(cfg.SecretValues, cfg.Secrets);
  return s.ok() ? values : s;
}

// A setting that does not convert is quoted in the failure, and it may hold
// a secret that other settings name (the token, a password a reference
// brings in), so the failure is redacted as every other message is. The
// secrets are gathered from what did convert, writing nothing.
base::Status settingsError(Config& cfg, const Variables& vars, const base::Status& failure) {
  cfg.Stdout = nullptr;
  cfg.Stderr = nullptr;
  (void)recordSecrets(cfg, vars);
  return base::Status::Error(cfg.Secrets.Redact(failure.message()));
}

}  // namespace

base::Status Config::loadValuesSecrets(const Variables& vars) {
  OnMissing missing = [this](std::string_view name) {
    if (Debug && Stderr != nullptr) {
      (void)Stderr->Write(fmt::format("${} not present in environment, replaced with \"\"\n", name));
    }
  };
  LookupFunc lookup = [this, &vars](std::string_view name) {
    std::optional<std::string_view> value = vars.Lookup(name);
    if (value) Secrets.AddWithForms(*value);
    return value;
  };
  size_t budget = kMaxInsertedBytes;
  auto replace = [&](std::string& text) {
    std::optional<std::string> replaced = ReplaceReferences(text, lookup, missing, budget);
    if (replaced) text = std::move(*replaced);
    return replaced.has_value();
  };
  bool fits = replace(Values) && replace(StringValues);
  for (std::string& repo : AddRepos) fits = fits && replace(repo);
  if (fits) return base::Status();
  return base::Status::Error(fmt::format(
      "references would insert more than {} bytes into values, string_values and add_repos", kMaxInsertedBytes));
}

// NewConfig has recorded the token and the private keys among the secrets
// first, so their fields read "(redacted)" like every other place they occur.
void Config::logDebug() const {
  std::string dump = base::EscapeUnprintable(base::Redact(DumpConfig(*this), Secrets));
  (void)Stderr->Write(fmt::format("Generated config: {}\n", dump));
}

void Config::deprecationWarn(const Variables& vars) const {
  for (std::string_view name : deprecatedVars) {
    if (!vars.Present(name) && !vars.Present("PLUGIN_" + std::string(name))) continue;
    if (Stderr != nullptr) {
      (void)Stderr->Write(fmt::format("Warning: ignoring deprecated '{}' setting\n", base::AsciiLower(name)));
    }
  }
}

void Config::CertificateWarn() const {
  if (RepoCertificateUnused() && Stderr != nullptr) {
    (void)Stderr->Write("Warning: repo_certificate is not used: it holds no private key, and repo_key is not set\n");
  }
}

// A private key is a secret wherever it is given.
std::vector<std::string> Config::PrivateKeys() const {
  std::vector<std::string> keys;
  if (!RepoKey.empty()) keys.push_back(RepoKey);
  for (const std::string* cert : {&RepoCertificate, &RepoCACertificate}) {
    if (base::HoldsPrivateKey(*cert)) keys.push_back(*cert);
  }
  return keys;
}

// Helm sends a client certificate only together with its key (Helm 4 fails
// outright without one). A text that does not decode is left to the
// certificate files, which report it.
bool Config::RepoCertificateUnused() const {
  if (RepoCertificate.empty() || !RepoKey.empty()) return false;
  base::Result<std::string> pem = base::DecodeBase64(RepoCertificate);
  return pem.ok() && !base::HoldsPrivateKey(*pem);
}

base::Result<Config> NewConfig(base::OutputStream* stdoutStream,
                               base::OutputStream* stderrStream) {
  Variables vars = Variables::Current();
  base::Status failure;
  auto note = [&failure](base::Status s) {
    if (failure.ok()) failure = std::move(s);
  };
  // The older names seed the record; every current name that is present
  // overwrites what they gave.
  Config cfg;
  note(decodeEnvironment("plugin", cfg, AliasFields(), vars));
  note(decodeEnvironment("", cfg, AliasFields(), vars));
  cfg.Stdout = stdoutStream;
  cfg.Stderr = stderrStream;
  note(decodeEnvironment("plugin", cfg, ConfigFields(), vars));
  note(decodeEnvironment("", cfg, ConfigFields(), vars));
  if (!failure.ok()) return settingsError(cfg, vars, failure);

  if (base::justNumbers(cfg.Timeout)) cfg.Timeout += 's';
  if (!cfg.RepoKey.empty() && cfg.RepoCertificate.empty()) {
    return base::Status::Error("repo_key is set but repo_certificate is empty: a client key needs its certificate");
  }
  if (base::Status s = recordSecrets(cfg, vars); !s.ok()) return s;
  // The AWS tools' other name for the region.
  if (cfg.AWSRegion.empty()) cfg.AWSRegion = vars.Lookup("AWS_DEFAULT_REGION").value_or("");
  if (cfg.Debug && cfg.Stderr != nullptr) cfg.logDebug();
  cfg.deprecationWarn(vars);
  cfg.CertificateWarn();
  return cfg;
}

}  // namespace verdaline::env
