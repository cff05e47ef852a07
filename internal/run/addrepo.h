// The repository step: `helm repo add NAME URL` for one entry of the
// repository list, with the step's own repository certificate files. A
// repository with a user name and password gets `--username USER
// --password-stdin`, and helm reads the password from its standard input.
// A failed one is tried again as `retries` allows, fed the password again.
#pragma once

#include "internal/env/repository.h"
#include "internal/run/helmstep.h"
#include "internal/run/repocerts.h"

namespace verdaline::run {

/// Registers one chart repository.
class AddRepo : public HelmStep {
 public:
  base::Status Prepare() override;
  std::string_view Name() const override { return "*run.AddRepo"; }

 private:
  friend std::unique_ptr<AddRepo> NewAddRepo(Settings settings, env::Repository repo);
  AddRepo(Settings settings, env::Repository repo)
      : HelmStep(std::move(settings)), repo_(std::move(repo)), certs_(newRepoCerts(*settings_)) {}
  base::Status checkCredentials() const;

  env::Repository repo_;
  repoCerts certs_;
};

/// A new repository step for one parsed entry of the repository list, with
/// that entry's credentials.
std::unique_ptr<AddRepo> NewAddRepo(Settings settings, env::Repository repo);

}  // namespace verdaline::run
