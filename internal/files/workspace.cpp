#include "internal/files/workspace.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "internal/base/oserror.h"
#include "internal/base/quote.h"

namespace verdaline::files {

namespace {

// The path with every link followed, as realpath(3) makes it.
base::Result<std::string> resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (real == nullptr) return base::Status::Error(base::ErrnoText(errno));
  return std::string(real.get());
}

base::Result<std::string> workingDirectory() {
  base::Result<std::string> cwd = resolved(".");
  if (!cwd.ok()) return base::Status::Wrap("the working directory: ", cwd.status());
  return cwd;
}

bool inside(const std::string& path, const std::string& dir) {
  return dir == "/" || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

std::string named(std::string_view setting, const std::string& path) {
  return fmt::format("{} '{}'", setting, base::EscapeUnprintable(path));
}

// The folder part of a path ("." for a bare name) and its last part.
std::pair<std::string, std::string> split(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

base::Result<std::string> WorkspaceFile(std::string_view setting, const std::string& path) {
  base::Result<std::string> cwd = workingDirectory();
  if (!cwd.ok()) return cwd.status();
  base::Result<std::string> real = resolved(path);
  if (!real.ok()) return base::Status::Wrap(named(setting, path) + ": ", real.status());
  if (!inside(*real, *cwd) && *real != *cwd) {
    return base::Status::Error(
        fmt::format("{} is outside the working directory {}", named(setting, path), base::EscapeUnprintable(*cwd)));
  }
  if (!FileExists(*real)) return base::Status::Error(named(setting, path) + " is not a regular file");
  return real;
}

base::Result<std::string> WorkspaceExecutable(std::string_view setting, const std::string& path) {
  base::Result<std::string> real = WorkspaceFile(setting, path);
  if (!real.ok()) return real;
  if (::access(real->c_str(), X_OK) != 0) return base::Status::Error(named(setting, path) + " is not executable");
  return real;
}

base::Result<std::string> WorkspaceOutput(std::string_view setting, const std::string& path) {
  if (path.empty() || path.back() == '/') return base::Status::Error(named(setting, path) + " names no file");
  base::Result<std::string> cwd = workingDirectory();
  if (!cwd.ok()) return cwd.status();
  auto [folder, name] = split(path);
  if (name == "." || name == "..") return base::Status::Error(named(setting, path) + " names no file");
  base::Result<std::string> dir = resolved(folder);
  if (!dir.ok()) return base::Status::Wrap(named(setting, path) + ": its folder: ", dir.status());
  std::string target = (*dir == "/" ? "" : *dir) + "/" + name;
  if (!inside(target, *cwd)) {
    return base::Status::Error(
        fmt::format("{} is outside the working directory {}", named(setting, path), base::EscapeUnprintable(*cwd)));
  }
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return base::Status::Error(named(setting, path) + " is there already and is not a regular file");
  }
  return target;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace verdaline::files
