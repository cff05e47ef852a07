#include "internal/run/addrepo.h"

#include <fmt/format.h>

#include "internal/env/credentials.h"

namespace verdaline::run {

std::unique_ptr<AddRepo> NewAddRepo(const env::Config& cfg, std::string repo) {
  std::unique_ptr<AddRepo> a(new AddRepo(newConfig(cfg), std::move(repo), newRepoCerts(cfg)));
  size_t eq = a->repo_.find('=');
  if (eq != std::string::npos) {
    if (const env::RepoCredential* c = env::FindCredential(cfg, a->repo_.substr(0, eq))) {
      a->username_ = c->Username;
      a->password_ = c->Password;
    }
  }
  a->passCredentials_ = cfg.RepoPassCredentials;
  return a;
}

// A user name needs a password and a password a user name.
base::Status AddRepo::checkCredentials(std::string_view name) const {
  if (!username_.empty() && password_.empty()) {
    return base::Status::Error(fmt::format("repository '{}' has a username but no password ({})", name,
                                           env::CredentialVariable(name, "PASSWORD")));
  }
  if (username_.empty() && !password_.empty()) {
    return base::Status::Error(fmt::format("repository '{}' has a password but no username ({})", name,
                                           env::CredentialVariable(name, "USERNAME")));
  }
  return base::Status();
}

base::Status AddRepo::Prepare() {
  if (repo_.empty()) return base::Status::Error("repo is required");
  size_t eq = repo_.find('=');
  if (eq == std::string::npos) return base::Status::Error(fmt::format("bad repo spec '{}'", repo_));
  std::string name = repo_.substr(0, eq);
  if (base::Status s = checkCredentials(name); !s.ok()) return s;
  if (base::Status s = certs_.write(); !s.ok()) return s;
  std::vector<std::string> args = {"repo", "add"};
  bool login = !username_.empty();
  if (login) args.insert(args.end(), {"--username", username_, "--password-stdin"});
  if (login && passCredentials_) args.push_back("--pass-credentials");
  for (std::string& flag : certs_.flags()) args.push_back(std::move(flag));
  args.push_back(std::move(name));
  args.push_back(repo_.substr(eq + 1));
  PrepareCommand(std::move(args));
  if (login) FeedStdin(password_);
  return base::Status();
}

}  // namespace verdaline::run
