// The registry step: `helm registry login HOST --username USER
// --password-stdin` for an OCI registry that oci:// charts and dependencies
// come from (oci_registry, or an entry of oci_registries), with the step's
// own repository certificate files, so that a registry behind an internal
// certificate authority works, and with `--plain-http` for a registry that
// speaks plain HTTP (oci_plain_http; only Helm 4's login has it). helm reads
// the password from its standard input and keeps the login for the later
// steps. A failed login is tried again as `retries` allows, fed the
// password again.
#pragma once

#include <optional>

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
  friend std::unique_ptr<RegistryLogin> NewRegistryLogin(Settings settings, env::Registry registry);
  RegistryLogin(Settings settings, std::optional<env::Registry> registry)
      : HelmStep(std::move(settings)), registry_(std::move(registry)), certs_(newRepoCerts(*settings_)) {}
  /// Fails where oci_plain_http asks for a --plain-http that helm's login lacks.
  base::Status checkPlainHTTP(const std::string& host);

  std::optional<env::Registry> registry_;  ///< an entry of oci_registries; empty for oci_registry
  repoCerts certs_;
};

/// A new registry step for Config.OCIRegistry, OCIUsername and OCIPassword.
std::unique_ptr<RegistryLogin> NewRegistryLogin(Settings settings);

/// A new registry step for one entry of Config.Registries.
std::unique_ptr<RegistryLogin> NewRegistryLogin(Settings settings, env::Registry registry);

}  // namespace verdaline::run
