#include "internal/run/registrylogin.h"

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/run/ask.h"

namespace verdaline::run {

std::unique_ptr<RegistryLogin> NewRegistryLogin(Settings settings) {
  return std::unique_ptr<RegistryLogin>(new RegistryLogin(std::move(settings), std::nullopt));
}

std::unique_ptr<RegistryLogin> NewRegistryLogin(Settings settings, env::Registry registry) {
  return std::unique_ptr<RegistryLogin>(new RegistryLogin(std::move(settings), std::move(registry)));
}

// Helm 3's login has no --plain-http (it speaks plain HTTP only to a
// registry on a loopback address), so with Helm 3 the login would go over
// TLS whatever the setting says.
base::Status RegistryLogin::checkPlainHTTP(const std::string& host) {
  base::Result<int> major = HelmMajorVersion(cfg_, "oci_plain_http needs a registry login that takes --plain-http");
  if (!major.ok()) return major.status();
  if (*major >= 4) return base::Status();
  return base::Status::Error(fmt::format(
      "oci_plain_http needs Helm 4 to log in to {}: the registry login of Helm {} has no --plain-http",
      base::EscapeUnprintable(host), *major));
}

base::Status RegistryLogin::Prepare() {
  const env::Config& s = *settings_;
  std::string host = s.OCIRegistry, user = s.OCIUsername, password = s.OCIPassword;
  if (registry_) {
    if (base::Status st = env::CheckRegistry(*registry_); !st.ok()) return st;
    host = registry_->Host, user = registry_->Username, password = registry_->Password;
  } else {
    if (host.empty()) return base::Status::Error("oci_registry is required");
    if (user.empty() || password.empty()) {
      return base::Status::Error("oci_registry needs oci_username and oci_password");
    }
  }
  if (base::Status r = PrepareRetries("helm registry login " + host); !r.ok()) return r;
  if (s.OCIPlainHTTP) {
    if (base::Status st = checkPlainHTTP(host); !st.ok()) return st;
  }
  if (base::Status st = certs_.write(); !st.ok()) return st;
  std::vector<std::string> args = {"registry", "login"};
  for (std::string& flag : certs_.flags()) args.push_back(std::move(flag));
  args.insert(args.end(), {host, "--username", user, "--password-stdin"});
  if (s.OCIPlainHTTP) args.push_back("--plain-http");
  PrepareCommand(std::move(args));
  FeedStdin(password);
  return base::Status();
}

}  // namespace verdaline::run
