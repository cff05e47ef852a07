// The settings record of a run. Every setting arrives as an environment
// variable, under its plain name, its PLUGIN_ name or an older name;
// NewConfig reads them all once, in a fixed order of precedence, and the
// record is read-only afterwards.
#pragma once

#include <string>
#include <vector>

#include "internal/base/redact.h"
#include "internal/base/status.h"
#include "internal/base/stream.h"
#include "internal/env/registry.h"
#include "internal/env/repository.h"
#include "internal/env/variables.h"

namespace verdaline::env {

/// Every setting of a run, plus the two output streams. The settings are
/// declared by the settings table, settings.inc, one line each.
struct Config {
#define SETTING(type, name, ...) type name{};
#include "internal/env/settings.inc"
#undef SETTING
  base::OutputStream* Stdout = nullptr;  ///< where helm's output goes; not owned
  base::OutputStream* Stderr = nullptr;  ///< where diagnostics go; not owned
  /// Each entry of AddRepos, parsed, with its credentials (see repository.h).
  std::vector<Repository> Repositories;
  /// Each entry of OCIRegistries, parsed, with its password (see registry.h).
  std::vector<Registry> Registries;
  /// The token, the private keys, the values that references brought in, the
  /// passwords (of repositories and registries), a whole kubeconfig and the secret values (each value in them
  /// too, see secretvalues.h): diagnostics and messages never show
  /// them. Copies of the record share one list.
  base::Secrets Secrets;

  /// Replaces $NAME and ${NAME} in Values, StringValues and each AddRepos
  /// entry by the variable NAME of `vars`. Fails when the values would
  /// insert more than kMaxInsertedBytes in all, which no helm command could
  /// take, rather than fill memory with them.
  base::Status loadValuesSecrets(const Variables& vars);
  /// Writes the settings dump to Stderr, with the token and the secrets redacted.
  void logDebug() const;
  /// Writes one warning per deprecated setting that is present in `vars`.
  void deprecationWarn(const Variables& vars) const;
  /// Writes one warning if the client certificate goes unused.
  void CertificateWarn() const;
  /// The texts that hold a private key: RepoKey, and RepoCertificate or
  /// RepoCACertificate where they hold one; diagnostics never show them.
  std::vector<std::string> PrivateKeys() const;
  /// Whether RepoCertificate decodes to a certificate that helm cannot use:
  /// one with no private key in it, while RepoKey is empty.
  bool RepoCertificateUnused() const;
};

/// Reads the settings record from the process environment. Both streams must
/// be given; on a failure to decode a setting nothing has been written to
/// them.
base::Result<Config> NewConfig(base::OutputStream* stdoutStream,
                               base::OutputStream* stderrStream);

}  // namespace verdaline::env
