#include "internal/sys/lookpath.h"

#include <sys/stat.h>
#include <unistd.h>

namespace verdaline::sys {

namespace {

bool executableFile(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

std::string LookPath(std::string_view name, std::string_view path) {
  if (name.empty()) return "";
  if (name.find('/') != std::string_view::npos) return std::string(name);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string dir(path.substr(start, end - start));
    std::string file = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
    if (executableFile(file)) return file;
    start = end + 1;
  }
  return "";
}

}  // namespace verdaline::sys
