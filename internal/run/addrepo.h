// The repository step: `helm repo add NAME URL` for one spec NAME=URL, with
// the step's own repository certificate files. A repository with a user name
// and password gets `--username USER --password-stdin`, and helm reads the
// password from its standard input.
#pragma once

#include "internal/env/config.h"
#include "internal/run/helmstep.h"
#include "internal/run/repocerts.h"

namespace verdaline::run {

/// Registers one chart repository.
class AddRepo : public HelmStep {
 public:
  base::Status Prepare() override;
  std::string_view Name() const override { return "*run.AddRepo"; }

 private:
  friend std::unique_ptr<AddRepo> NewAddRepo(const env::Config& cfg, std::string repo);
  AddRepo(config c, std::string repo, repoCerts certs)
      : HelmStep(std::move(c)), repo_(std::move(repo)), certs_(std::move(certs)) {}
  base::Status checkCredentials(std::string_view name) const;

  std::string repo_;  ///< NAME=URL exactly as listed
  repoCerts certs_;
  std::string username_;          ///< this repository's user name, or empty
  std::string password_;          ///< this repository's password, or empty
  bool passCredentials_ = false;  ///< adds --pass-credentials when there are credentials
};

/// A new repository step for one spec of Config.AddRepos, with the
/// credentials of that spec's NAME and of no other.
std::unique_ptr<AddRepo> NewAddRepo(const env::Config& cfg, std::string repo);

}  // namespace verdaline::run
