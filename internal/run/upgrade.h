// The upgrade step: one `helm upgrade --install RELEASE CHART` with every
// option the settings ask for, in a fixed order, and the step's own
// repository certificate files. Where helm is Helm 4, three of the options
// go by Helm 4's names, and the options only Helm 4 has
// (internal/helmcli/helm4flags.h) may be given.
#pragma once

#include "internal/env/config.h"
#include "internal/run/helmstep.h"
#include "internal/run/repocerts.h"

namespace verdaline::run {

/// Installs a chart as a release, or upgrades the release.
class Upgrade : public HelmStep {
 public:
  base::Status Prepare() override;
  /// Runs the upgrade; after a failed atomic one, says what state the release is in.
  base::Status Execute() override;
  std::string_view Name() const override { return "*run.Upgrade"; }

 private:
  friend std::unique_ptr<Upgrade> NewUpgrade(Settings settings);
  explicit Upgrade(Settings settings) : HelmStep(std::move(settings)), certs_(newRepoCerts(*settings_)) {}
  /// The argument list after the global flags; `helm4`: with Helm 4's flag names.
  std::vector<std::string> arguments(bool helm4) const;
  /// Why the upgrade must know helm's major version, as a phrase; empty if it need not.
  std::string whyAskTheVersion() const;

  repoCerts certs_;
  std::string secretValuesFile_;  ///< the file of secret_values; empty without them
};

/// A new upgrade step for the settings record.
std::unique_ptr<Upgrade> NewUpgrade(Settings settings);

}  // namespace verdaline::run
