#include "internal/helmcli/helmenv.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "internal/base/quote.h"

#include "internal/sys/privatedir.h"

namespace verdaline::helmcli {

namespace {

bool givenNonEmpty(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr && *value != '\0';
}

void setEntry(const std::string& entry) {
  size_t eq = entry.find('=');
  ::setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
}

}  // namespace

namespace {

std::string& kubeconfigInUse() {
  static std::string path;
  return path;
}

}  // namespace

void UseKubeconfig(const std::string& path) {
  ::setenv("KUBECONFIG", path.c_str(), 1);
  kubeconfigInUse() = path;
}

std::string KubeconfigInUse() { return kubeconfigInUse(); }

std::optional<std::string> HelmVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

void setOrUnset(const char* name, const std::string& value) {
  if (value.empty()) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value.c_str(), 1);
  }
}

}  // namespace

void UseAWSCredentials(const std::string& accessKeyID, const std::string& secretAccessKey,
                       const std::string& sessionToken) {
  setOrUnset("AWS_ACCESS_KEY_ID", accessKeyID);
  setOrUnset("AWS_SECRET_ACCESS_KEY", secretAccessKey);
  setOrUnset("AWS_SESSION_TOKEN", sessionToken);
}

void UseAWSRole(const std::string& roleARN, const std::string& sessionName) {
  setOrUnset("AWS_ROLE_ARN", roleARN);
  setOrUnset("AWS_ROLE_SESSION_NAME", sessionName);
}

void UseCredentialCache(const std::string& variable) {
  base::Result<std::string> dir = sys::PrivateDir();
  if (!dir.ok()) return;
  std::string cache = *dir + "/credentials";
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return;
  ::setenv(variable.c_str(), cache.c_str(), 1);
}

std::string HelmPluginFolders(const std::function<std::string(std::string_view)>& given) {
  if (std::string list = given("HELM_PLUGINS"); !list.empty()) return list;
  if (std::string data = given("HELM_DATA_HOME"); !data.empty()) return data + "/plugins";
  if (std::string xdg = given("XDG_DATA_HOME"); !xdg.empty()) return xdg + "/helm/plugins";
  return given("HOME") + "/.local/share/helm/plugins";
}

// The user's plugins stay where helm finds them, so that a getter plugin
// (s3://, secrets://) still works in a run with a post-renderer.
void UsePluginFolder(const std::string& dir) {
  (void)PrepareHelmFolders();
  std::string folders = HelmPluginFolders([](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return std::string(value == nullptr ? "" : value);
  });
  if (folders == dir || folders.starts_with(dir + ":")) return;
  ::setenv("HELM_PLUGINS", (dir + ":" + folders).c_str(), 1);
}

void UseLoginVariables(const std::vector<std::pair<std::string, std::string>>& variables) {
  for (const auto& [name, value] : variables) {
    if (!value.empty()) ::setenv(name.c_str(), value.c_str(), 1);
  }
}

base::Status PrepareHelmFolders() {
  static std::optional<base::Status> decided;
  if (decided) return *decided;
  decided = base::Status();
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0' && sys::WritableFolder(home)) return *decided;
  // Where the user has placed every folder, no private folder is needed.
  if (HelmFolderVariables("", givenNonEmpty).empty()) return *decided;
  base::Result<std::string> dir = sys::PrivateDir();
  if (!dir.ok()) {
    decided = base::Status::Wrap(
        fmt::format("helm needs folders to write in: HOME ({}) is not one, and the private folder cannot be made "
                    "(set TMPDIR to a writable folder, or HELM_CONFIG_HOME, HELM_CACHE_HOME and HELM_DATA_HOME): ",
                    home == nullptr ? "unset" : base::EscapeUnprintable(home)),
        dir.status());
    return *decided;
  }
  std::string helmDir = *dir + "/helm";
  std::vector<std::string> vars = HelmFolderVariables(helmDir, givenNonEmpty);
  ::mkdir(helmDir.c_str(), 0700);
  for (const std::string& v : vars) setEntry(v);
  return *decided;
}

std::vector<std::string> HelmFolderVariables(const std::string& dir,
                                             const std::function<bool(std::string_view)>& given) {
  struct folder {
    const char* helm;
    const char* xdg;
    const char* sub;
  };
  std::vector<std::string> vars;
  bool configMoves = false;
  for (const folder& f : {folder{"HELM_CONFIG_HOME", "XDG_CONFIG_HOME", "config"},
                          folder{"HELM_CACHE_HOME", "XDG_CACHE_HOME", "cache"},
                          folder{"HELM_DATA_HOME", "XDG_DATA_HOME", "data"}}) {
    if (given(f.helm) || given(f.xdg)) continue;
    vars.push_back(std::string(f.helm) + "=" + dir + "/" + f.sub);
    configMoves |= f.sub == std::string_view("config");
  }
  if (configMoves && !given("HELM_REGISTRY_CONFIG")) {
    vars.push_back("HELM_REGISTRY_CONFIG=" + dir + "/config/registry/config.json");
  }
  return vars;
}

}  // namespace verdaline::helmcli
