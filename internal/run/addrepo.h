// The repository step: `helm repo add NAME URL` for one spec NAME=URL, with
// the step's own repository certificate files.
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

  std::string repo_;  ///< NAME=URL exactly as listed
  repoCerts certs_;
};

/// A new repository step for one spec of Config.AddRepos.
std::unique_ptr<AddRepo> NewAddRepo(const env::Config& cfg, std::string repo);

}  // namespace verdaline::run
