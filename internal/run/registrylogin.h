// The registry step: `helm registry login HOST --username USER
// --password-stdin` for the OCI registry that oci:// charts and dependencies
// come from, with the step's own repository certificate files, so that a
// registry behind an internal certificate authority works. helm reads the
// password from its standard input and keeps the login for the later steps.
// A failed login is tried again as `retries` allows, fed the password again.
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
  friend std::unique_ptr<RegistryLogin> NewRegistryLogin(Settings settings);
  explicit RegistryLogin(Settings settings) : HelmStep(std::move(settings)), certs_(newRepoCerts(*settings_)) {}

  repoCerts certs_;
};

/// A new registry step for Config.OCIRegistry, OCIUsername and OCIPassword.
std::unique_ptr<RegistryLogin> NewRegistryLogin(Settings settings);

}  // namespace verdaline::run
