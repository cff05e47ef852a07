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

/// The user name and password of one chart repository; empty means not given.
struct RepoCredential {
  std::string Repo;      ///< the repository's NAME in its spec NAME=URL
  std::string Username;
  std::string Password;
  bool operator==(const RepoCredential&) const = default;
};

/// Every setting of a run, plus the two output streams.
struct Config {
  std::string Command;               ///< the mode
  std::string DroneEvent;            ///< the build event
  bool UpdateDependencies = false;   ///< older switch for a dependency update
  std::string DependenciesAction;    ///< "build" or "update" before the main step
  std::vector<std::string> AddRepos; ///< repository specs NAME=URL
  std::string RepoCertificate;       ///< Base64 client certificate for repositories, possibly with its key
  std::string RepoKey;               ///< Base64 private key of the client certificate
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
  bool RepoPassCredentials = false;  ///< --pass-credentials for repositories with credentials
  std::string OCIRegistry;           ///< OCI registry host to log in to before the helm steps
  std::string OCIUsername;           ///< user name for the OCI registry
  std::string OCIPassword;           ///< password for the OCI registry; never in an argv
  bool CreateNamespace = false;      ///< create the release's namespace on install
  std::string HistoryMax;            ///< digits for --history-max; empty means none
  bool SkipCRDs = false;             ///< do not install the chart's CRDs
  bool WaitForJobs = false;          ///< while waiting, wait for the jobs too
  std::string Description;           ///< the release's description
  bool TestAfterUpgrade = false;     ///< run the chart's tests after the upgrade
  bool IgnoreNotFound = false;       ///< an uninstall of a missing release succeeds
  std::string KubeContext;           ///< the kubeconfig context helm uses
  std::string KubeConfig;            ///< a whole kubeconfig, YAML or its Base64
  std::vector<std::string> ExtraArgs;  ///< more arguments for the mode's main command
  base::OutputStream* Stdout = nullptr;  ///< where helm's output goes; not owned
  base::OutputStream* Stderr = nullptr;  ///< where diagnostics go; not owned
  /// The credentials of the repositories of AddRepos that have any, read from
  /// REPO_<KEY>_USERNAME and REPO_<KEY>_PASSWORD (see credentials.h).
  std::vector<RepoCredential> RepoCredentials;
  /// The token, the private keys, the values that references brought in, the
  /// passwords and a whole kubeconfig: diagnostics and messages never show
  /// them. Copies of the record share one list.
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
