#include "internal/files/kubeplace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "internal/sys/privatedir.h"

namespace verdaline::files {

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string KubeTemplateFile(const std::string& preferred) {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    std::string own = std::string(home) + "/.kube/config.tpl";
    if (exists(own)) return own;
  }
  if (exists(preferred) || !exists(kSharedTemplateFile)) return preferred;
  return kSharedTemplateFile;
}

base::Result<std::string> KubeconfigFile(const std::string& preferred) {
  size_t slash = preferred.rfind('/');
  // "/config" lies in "/", "config" in ".".
  std::string folder = slash == std::string::npos ? std::string(".") : preferred.substr(0, slash == 0 ? 1 : slash);
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
    if (sys::WritableFolder(folder)) return preferred;
  }
  base::Result<std::string> dir = sys::PrivateDir();
  if (!dir.ok()) return dir.status();
  return *dir + "/kubeconfig";
}

}  // namespace verdaline::files
