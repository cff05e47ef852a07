// The upgrade step: one `helm upgrade --install RELEASE CHART` with every
// option the settings ask for, in a fixed order, and the step's own
// repository certificate files. Where helm is Helm 4, three of the options
// go by Helm 4's names.
#pragma once

#include "internal/env/config.h"
#include "internal/run/helmstep.h"
#include "internal/run/repocerts.h"

namespace verdaline::run {

/// Installs a chart as a release, or upgrades the release.
class Upgrade : public HelmStep {
 public:
  base::Status Prepare() override;
  std::string_view Name() const override { return "*run.Upgrade"; }

 private:
  friend std::unique_ptr<Upgrade> NewUpgrade(const env::Config& cfg);
  Upgrade(config c, repoCerts certs) : HelmStep(std::move(c)), certs_(std::move(certs)) {}
  /// The argument list after the global flags; `helm4`: with Helm 4's flag names.
  std::vector<std::string> arguments(bool helm4) const;
  /// The settings whose flag Helm 4 names differently, as a phrase; empty if none is on.
  std::string renamedSettings() const;

  std::string chart_;
  std::string release_;
  std::string chartVersion_;
  bool dryRun_ = false;
  bool wait_ = false;
  std::string values_;
  std::string stringValues_;
  std::vector<std::string> valuesFiles_;
  bool reuseValues_ = false;
  std::string timeout_;
  bool force_ = false;
  bool atomic_ = false;
  bool cleanupOnFail_ = false;
  repoCerts certs_;
  bool createNamespace_ = false;
  std::string historyMax_;
  bool skipCRDs_ = false;
  bool waitForJobs_ = false;
  std::string description_;
  std::vector<std::string> extraArgs_;
};

/// A new upgrade step filled from the settings record.
std::unique_ptr<Upgrade> NewUpgrade(const env::Config& cfg);

}  // namespace verdaline::run
