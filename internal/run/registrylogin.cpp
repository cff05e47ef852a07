#include "internal/run/registrylogin.h"

namespace verdaline::run {

std::unique_ptr<RegistryLogin> NewRegistryLogin(const env::Config& cfg) {
  std::unique_ptr<RegistryLogin> r(new RegistryLogin(newConfig(cfg), newRepoCerts(cfg)));
  r->registry_ = cfg.OCIRegistry;
  r->username_ = cfg.OCIUsername;
  r->password_ = cfg.OCIPassword;
  return r;
}

base::Status RegistryLogin::Prepare() {
  if (registry_.empty()) return base::Status::Error("oci_registry is required");
  if (username_.empty() || password_.empty()) {
    return base::Status::Error("oci_registry needs oci_username and oci_password");
  }
  if (base::Status s = certs_.write(); !s.ok()) return s;
  std::vector<std::string> args = {"registry", "login"};
  for (std::string& flag : certs_.flags()) args.push_back(std::move(flag));
  args.insert(args.end(), {registry_, "--username", username_, "--password-stdin"});
  PrepareCommand(std::move(args));
  FeedStdin(password_);
  return base::Status();
}

}  // namespace verdaline::run
