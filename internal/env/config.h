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

namespace verdaline::env {

/// Every setting of a run, plus the two output streams.
struct Config {
  std::string Command;               ///< the mode
  std::string DroneEvent;            ///< the build event
  bool UpdateDependencies = false;   ///< older switch for a dependency update
  std::string DependenciesAction;    ///< "build" or "update" before the main step
  std::vector<std::string> AddRepos; ///< repository specs NAME=URL
  std::string RepoCertificate;       ///< Base64 client certificate for repositories
  std::string RepoCACertificate;     ///< Base64 CA certificate for repositories
  bool Debug = false;                ///< diagnostic output
  std::string Values;                ///< assignments for --set
  std::string StringValues;          ///< assignments for --set-string
  std::vector<std::string> ValuesFiles;  ///< files for --values
  std::string Namespace;             ///< Kubernetes namespace
  std::string KubeToken;             ///< cluster access token
  bool SkipTLSVerify = false;        ///< do not verify the cluster's certificate
  std::string Certificate;           ///< the cluster's certificate authority
  std::string APIServer;             ///< the cluster's API server
  std::string ServiceAccount;        ///< service account in the kubeconfig
  std::string ChartVersion;          ///< chart version for --version
  bool DryRun = false;               ///< simulate only
  bool Wait = false;                 ///< wait for the release's resources
  bool ReuseValues = false;          ///< keep the release's earlier values
  bool KeepHistory = false;          ///< keep the history on uninstall
  std::string Timeout;               ///< time limit; all digits get the unit s
  std::string Chart;                 ///< chart reference
  std::string Release;               ///< release name
  bool Force = false;                ///< force resource updates
  bool AtomicUpgrade = false;        ///< roll back a failed upgrade
  bool CleanupOnFail = false;        ///< remove new resources of a failed upgrade
  bool LintStrictly = false;         ///< strict linting
  base::OutputStream* Stdout = nullptr;  ///< where helm's output goes; not owned
  base::OutputStream* Stderr = nullptr;  ///< where diagnostics go; not owned
  /// The token and the values that references brought in: diagnostics and
  /// messages never show them. Copies of the record share one list.
  base::Secrets Secrets;

  /// Replaces $NAME and ${NAME} in Values, StringValues and each AddRepos
  /// entry by the environment variable NAME. Fails when the values would
  /// insert more than kMaxInsertedBytes in all, which no helm command could
  /// take, rather than fill memory with them.
  base::Status loadValuesSecrets();
  /// Writes the settings dump to Stderr, with the token and the secrets redacted.
  void logDebug() const;
  /// Writes one warning per deprecated setting that is present.
  void deprecationWarn() const;
};

/// Reads the settings record from the process environment. Both streams must
/// be given; on a failure to decode a setting nothing has been written to
/// them.
base::Result<Config> NewConfig(base::OutputStream* stdout_stream,
                               base::OutputStream* stderr_stream);

}  // namespace verdaline::env
