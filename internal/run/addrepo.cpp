#include "internal/run/addrepo.h"

#include <fmt/format.h>

namespace verdaline::run {

std::unique_ptr<AddRepo> NewAddRepo(const env::Config& cfg, std::string repo) {
  return std::unique_ptr<AddRepo>(new AddRepo(newConfig(cfg), std::move(repo), newRepoCerts(cfg)));
}

base::Status AddRepo::Prepare() {
  if (repo_.empty()) return base::Status::Error("repo is required");
  size_t eq = repo_.find('=');
  if (eq == std::string::npos) return base::Status::Error(fmt::format("bad repo spec '{}'", cfg_.redact(repo_)));
  if (base::Status s = certs_.write(); !s.ok()) return s;
  std::vector<std::string> args = {"repo", "add"};
  for (std::string& flag : certs_.flags()) args.push_back(std::move(flag));
  args.push_back(repo_.substr(0, eq));
  args.push_back(repo_.substr(eq + 1));
  prepareCommand(std::move(args));
  return base::Status();
}

}  // namespace verdaline::run
