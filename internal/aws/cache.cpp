#include "internal/aws/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/base/file.h"

namespace verdaline::aws {

namespace {

constexpr size_t kMaxCacheFile = size_t{64} * 1024;

// The lines of `text`, which must be exactly `n` of them.
std::optional<std::vector<std::string>> lines(std::string_view text, size_t n) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    out.emplace_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  if (out.size() != n) return std::nullopt;
  return out;
}

}  // namespace

std::string CacheName(const std::vector<std::string_view>& parts) {
  std::string all;
  for (std::string_view p : parts) all += fmt::format("{}:{};", p.size(), p);
  return "aws-" + HexSHA256(all);
}

std::optional<Expiring> LoadCached(const std::string& dir, const std::string& name, std::time_t now) {
  int fd = ::open((dir + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  base::File file(fd, name);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size > static_cast<off_t>(kMaxCacheFile)) {
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  if (::pread(fd, text.data(), text.size(), 0) != st.st_size) return std::nullopt;
  std::optional<std::vector<std::string>> l = lines(text, 4);
  if (!l) return std::nullopt;
  Expiring c{{(*l)[0], (*l)[1], (*l)[2]}, 0};
  const std::string& e = (*l)[3];
  auto [end, ec] = std::from_chars(e.data(), e.data() + e.size(), c.expiry);
  if (ec != std::errc() || end != e.data() + e.size() || c.expiry - now < kRefreshMargin) return std::nullopt;
  if (c.keys.accessKeyId.empty() || c.keys.secretAccessKey.empty()) return std::nullopt;
  return c;
}

void StoreCached(const std::string& dir, const std::string& name, const Expiring& c) {
  for (const std::string* field : {&c.keys.accessKeyId, &c.keys.secretAccessKey, &c.keys.sessionToken}) {
    if (field->find('\n') != std::string::npos) return;
  }
  std::string temp = dir + "/." + name + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return;
  base::File file(fd, name);
  std::string text = fmt::format("{}\n{}\n{}\n{}\n", c.keys.accessKeyId, c.keys.secretAccessKey,
                                 c.keys.sessionToken, c.expiry);
  if (!file.Write(text).ok() || !file.Close().ok() || ::rename(temp.c_str(), (dir + "/" + name).c_str()) != 0) {
    ::unlink(temp.c_str());
  }
}

}  // namespace verdaline::aws
