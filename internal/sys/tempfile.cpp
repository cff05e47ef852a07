#include "internal/sys/tempfile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include <fmt/format.h>

#include "internal/base/oserror.h"

namespace verdaline::sys {
namespace {

constexpr uint32_t kNameSpace = 1000000000;  // nine decimal digits

/// A number for a name, from an engine that the system's random source seeded.
uint32_t randomNumber() {
  thread_local std::mt19937 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937(seed);
  }();
  return std::uniform_int_distribution<uint32_t>(0, kNameSpace - 1)(engine);
}

/// `dir` and `name` joined by one "/".
std::string joinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

/// The open(2) result: a descriptor, or -1 with errno set.
int openExclusive(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

base::Result<base::File> CreateTemp(const std::string& dir, std::string_view pattern,
                                    const std::function<uint32_t()>& next) {
  size_t star = pattern.rfind('*');
  std::string_view prefix = pattern.substr(0, star);
  std::string_view suffix = star == std::string_view::npos ? std::string_view() : pattern.substr(star + 1);
  std::string path;
  for (int i = 0; i < kCreateTempTries; ++i) {
    path = joinPath(dir, fmt::format("{}{:09d}{}", prefix, next() % kNameSpace, suffix));
    int fd = openExclusive(path);
    if (fd >= 0) return base::File(fd, path);
    if (errno != EEXIST) return base::PathError("open", path, errno);
  }
  return base::PathError("open", path, EEXIST);
}

base::Result<base::File> CreateTemp(const std::string& dir, std::string_view pattern) {
  return CreateTemp(dir, pattern, randomNumber);
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

}  // namespace verdaline::sys
