#include "internal/run/registrylogin.h"

namespace verdaline::run {

std::unique_ptr<RegistryLogin> NewRegistryLogin(Settings settings) {
  return std::unique_ptr<RegistryLogin>(new RegistryLogin(std::move(settings)));
}

base::Status RegistryLogin::Prepare() {
  const env::Config& s = *settings_;
  if (s.OCIRegistry.empty()) return base::Status::Error("oci_registry is required");
  if (s.OCIUsername.empty() || s.OCIPassword.empty()) {
    return base::Status::Error("oci_registry needs oci_username and oci_password");
  }
  if (base::Status r = PrepareRetries("helm registry login " + s.OCIRegistry); !r.ok()) return r;
  if (base::Status s = certs_.write(); !s.ok()) return s;
  std::vector<std::string> args = {"registry", "login"};
  for (std::string& flag : certs_.flags()) args.push_back(std::move(flag));
  args.insert(args.end(), {s.OCIRegistry, "--username", s.OCIUsername, "--password-stdin"});
  PrepareCommand(std::move(args));
  FeedStdin(s.OCIPassword);
  return base::Status();
}

}  // namespace verdaline::run
