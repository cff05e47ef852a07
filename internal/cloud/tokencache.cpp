#include "internal/cloud/tokencache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/cloud/jwt.h"

namespace verdaline::cloud {

namespace {

using nlohmann::json;

std::string hexSHA256(std::string_view data) {
  InitCrypto();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

bool ownRegularFile(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string CacheFile(const std::string& dir, std::string_view identity) {
  return fmt::format("{}/token-{}.json", dir, hexSHA256(identity));
}

std::optional<AccessToken> ReadCached(const std::string& path, std::time_t now) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  base::File file(fd, path);
  if (!ownRegularFile(fd)) return std::nullopt;
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) return std::nullopt;
  json doc = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc["token"].is_string() || !doc["expiry"].is_number_integer()) return std::nullopt;
  AccessToken t{doc["token"].get<std::string>(), static_cast<std::time_t>(doc["expiry"].get<long long>())};
  if (t.token.empty() || t.expiry - now <= kRefreshMargin) return std::nullopt;
  return t;
}

base::Status WriteCached(const std::string& path, const AccessToken& token) {
  std::string fresh = fmt::format("{}.{}", path, ::getpid());
  base::Result<base::File> file = base::File::Open(fresh, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (!file.ok()) return file.status();
  json doc = {{"token", token.token}, {"expiry", static_cast<long long>(token.expiry)}};
  base::Status written = file->Write(doc.dump());
  base::Status closed = file->Close();
  if (!written.ok() || !closed.ok() || ::rename(fresh.c_str(), path.c_str()) != 0) {
    ::unlink(fresh.c_str());
    return written.ok() ? closed.ok() ? base::Status::Error("rename " + path + " failed") : closed : written;
  }
  return base::Status();
}

}  // namespace verdaline::cloud
