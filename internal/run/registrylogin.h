// The registry step: `helm registry login HOST --username USER
// --password-stdin` for the OCI registry that oci:// charts and dependencies
// come from, with the step's own repository certificate files, so that a
// registry behind an internal certificate authority works. helm reads the
// password from its standard input and keeps the login for the later steps.
#pragma once

#include "internal/env/config.h"
#include "internal/run/helmstep.h"
#include "internal/run/repocerts.h"

namespace verdaline::run {

/// Logs helm in to an OCI registry.
class RegistryLogin : public HelmStep {
 public:
  base::Status Prepare() override;
  std::string_view Name() const override { return "*run.RegistryLogin"; }

 private:
  friend std::unique_ptr<RegistryLogin> NewRegistryLogin(const env::Config& cfg);
  RegistryLogin(config c, repoCerts certs) : HelmStep(std::move(c)), certs_(std::move(certs)) {}

  std::string registry_;  ///< the host, such as "ghcr.io" or "registry.example.com:5000"
  std::string username_;
  std::string password_;
  repoCerts certs_;
};

/// A new registry step for Config.OCIRegistry, OCIUsername and OCIPassword.
std::unique_ptr<RegistryLogin> NewRegistryLogin(const env::Config& cfg);

}  // namespace verdaline::run
