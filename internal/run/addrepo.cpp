#include "internal/run/addrepo.h"

#include <fmt/format.h>

namespace verdaline::run {

std::unique_ptr<AddRepo> NewAddRepo(Settings settings, env::Repository repo) {
  // Plain `new` because the constructor is private: this friend may call it, `std::make_unique`
  // may not.
  return std::unique_ptr<AddRepo>(new AddRepo(std::move(settings), std::move(repo)));
}

// A user name needs a password and a password a user name.
base::Status AddRepo::checkCredentials() const {
  if (!repo_.Username.empty() && repo_.Password.empty()) {
    return base::Status::Error(fmt::format("repository '{}' has a username but no password ({})", repo_.Name,
                                           repo_.CredentialVariable("PASSWORD")));
  }
  if (repo_.Username.empty() && !repo_.Password.empty()) {
    return base::Status::Error(fmt::format("repository '{}' has a password but no username ({})", repo_.Name,
                                           repo_.CredentialVariable("USERNAME")));
  }
  return base::Status();
}

base::Status AddRepo::Prepare() {
  if (repo_.Spec.empty()) return base::Status::Error("repo is required");
  if (!repo_.HasURL) return base::Status::Error(fmt::format("bad repo spec '{}'", repo_.Spec));
  if (base::Status s = checkCredentials(); !s.ok()) return s;
  if (base::Status s = PrepareRetries("helm repo add " + repo_.Name); !s.ok()) return s;
  if (base::Status s = certs_.write(); !s.ok()) return s;
  std::vector<std::string> args = {"repo", "add"};
  bool login = !repo_.Username.empty();
  if (login) args.insert(args.end(), {"--username", repo_.Username, "--password-stdin"});
  if (login && settings_->RepoPassCredentials) args.push_back("--pass-credentials");
  for (std::string& flag : certs_.flags()) args.push_back(std::move(flag));
  args.push_back(repo_.Name);
  args.push_back(repo_.URL);
  PrepareCommand(std::move(args));
  if (login) FeedStdin(repo_.Password);
  return base::Status();
}

}  // namespace verdaline::run
