// The upgrade step: one `helm upgrade --install RELEASE CHART` with every
// option the settings ask for, in a fixed order, and the step's own
// repository certificate files. Where helm is Helm 4, three of the options
// go by Helm 4's names, and the options only Helm 4 has
// (internal/helmcli/helm4flags.h) may be given. The same function builds the
// diff's dry run of the upgrade. With `retries`, a failed upgrade is tried
// again only when it wrote no revision: the release's revision, read before
// and after it, is the same.
#pragma once

#include "internal/env/config.h"
#include "internal/run/ask.h"
#include "internal/run/helmstep.h"
#include "internal/run/repocerts.h"
#include "internal/run/upgradefiles.h"

namespace verdaline::run {

/// Installs a chart as a release, or upgrades the release.
class Upgrade : public HelmStep {
 public:
  base::Status Prepare() override;
  /// Runs the upgrade, with the retries allowed; after a failed atomic one,
  /// says what state the release is in.
  base::Status Execute() override;
  std::string_view Name() const override { return "*run.Upgrade"; }

 private:
  friend std::unique_ptr<Upgrade> NewUpgrade(Settings settings, ReleaseReading handedOn);
  Upgrade(Settings settings, ReleaseReading handedOn)
      : HelmStep(std::move(settings)), certs_(newRepoCerts(*settings_)), handedOn_(std::move(handedOn)) {}
  /// Why the upgrade must know helm's major version, as a phrase; empty if it need not.
  std::string whyAskTheVersion() const;
  /// The release's state before the first try: the one handed on, else a reading.
  base::Result<helmcli::ReleaseState> stateBefore();

  repoCerts certs_;
  std::string secretValuesFile_;  ///< the file of secret_values; empty without them
  ReleaseReading handedOn_;       ///< the state the step before read; may be empty
  UpgradeFiles files_;            ///< the keyring and the post-renderer the options name
};

/// A new upgrade step for the settings record; with retries it takes the
/// release's state before the upgrade from `handedOn` when a step put one there.
std::unique_ptr<Upgrade> NewUpgrade(Settings settings, ReleaseReading handedOn = {});

/// What an upgrade's argument list is built for.
enum class UpgradeFor {
  upgrade,  ///< the upgrade itself: every option the settings ask for
  dryRun,   ///< the diff's server-side dry run: only the options that shape the manifest
};

/// The arguments after the global flags of `helm upgrade --install`: the
/// options in a fixed order (`helm4`: by Helm 4's names), `extra_args`, the
/// release and the chart; for the dry run, "--dry-run=server --output json"
/// first and then only the options of the settings marked kShapesManifest,
/// in the same order. `certs` names the repository certificate files,
/// `secretValuesFile` the file of secret_values (empty: none), `files` the
/// keyring and the post-renderer.
std::vector<std::string> UpgradeArguments(const env::Config& s, const repoCerts& certs,
                                          const std::string& secretValuesFile, const UpgradeFiles& files, bool helm4,
                                          UpgradeFor use);

}  // namespace verdaline::run
