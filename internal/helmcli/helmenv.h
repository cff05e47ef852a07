// The environment every helm child inherits: the plugin's own, with
// KUBECONFIG naming the kubeconfig the run wrote (so that helm never falls
// back to another one, such as a pod's service account, whatever HOME and
// KUBECONFIG say), with the AWS credentials of the settings where the
// kubeconfig's user is the plugin as EKS credential helper, and with helm's
// configuration, cache and data folders in the run's private folder when
// HOME is not a folder the plugin may write in, and with the private plugin
// folder of a post-renderer first in HELM_PLUGINS. Each group is set in the
// process environment once, so that every child inherits it without a copy
// of the environment per step.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/status.h"

namespace verdaline::helmcli {

/// Makes `path` the kubeconfig of every later helm command, in place of any
/// KUBECONFIG the environment gives.
void UseKubeconfig(const std::string& path);

/// The kubeconfig UseKubeconfig named, or "" before it did.
std::string KubeconfigInUse();

/// The variable `name` of the environment helm's children get now (the
/// process's own, with what this header set in it), or nullopt: how the
/// credential helpers helm runs will find it.
std::optional<std::string> HelmVariable(std::string_view name);

/// Gives every later helm command, and so the EKS credential helper it
/// runs, exactly these AWS credentials: AWS_ACCESS_KEY_ID,
/// AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN, each removed when empty.
void UseAWSCredentials(const std::string& accessKeyID, const std::string& secretAccessKey,
                       const std::string& sessionToken);

/// Puts the plugin folder `dir` before the folders helm looks for plugins
/// in (HELM_PLUGINS, helm's list of folders), for every later helm command:
/// the ones HELM_PLUGINS names, else helm's own, in its data folder. Calls
/// PrepareHelmFolders first, since that may move the data folder; a folder
/// already first in the list is not added again.
void UsePluginFolder(const std::string& dir);

/// The plugin folders of HELM_PLUGINS when `given` gives it, else helm's
/// own: HELM_DATA_HOME/plugins, XDG_DATA_HOME/helm/plugins or
/// HOME/.local/share/helm/plugins, the first of the three variables set.
std::string HelmPluginFolders(const std::function<std::string(std::string_view)>& given);

/// Gives every later helm command, and so the EKS credential helper, the
/// role to assume: AWS_ROLE_ARN and AWS_ROLE_SESSION_NAME, each removed when
/// empty.
void UseAWSRole(const std::string& roleARN, const std::string& sessionName);

/// Makes a folder of the private folder for the credential helper's cache
/// of the run and names it in `variable` for every later helm command; does
/// nothing when the private folder cannot be made, since the helper then
/// only asks more often.
void UseCredentialCache(const std::string& variable);

/// Gives every later helm command, and so the GKE or AKS credential helper
/// it runs, each of these variables ("NAME", value) whose value is not
/// empty; the others keep what the plugin's environment gives.
void UseLoginVariables(const std::vector<std::pair<std::string, std::string>>& variables);

/// On its first call, moves helm's folders into the private folder
/// (HelmFolderVariables) unless HOME is a WritableFolder; later calls do
/// nothing but return what the first one did. Fails when they must move and
/// the private folder cannot be made: helm would then fail on its first
/// file, some versions with a stack trace, so the run stops with a message
/// that says why and what to set.
base::Status PrepareHelmFolders();

/// The variables that point helm's folders into `dir`: HELM_CONFIG_HOME,
/// HELM_CACHE_HOME and HELM_DATA_HOME ("dir/config", "dir/cache",
/// "dir/data"), each left out when `given` says the environment sets it or
/// its XDG_*_HOME, which helm would use instead; and HELM_REGISTRY_CONFIG
/// ("dir/config/registry/config.json") when the configuration folder moves
/// and it is not given either. Each is "NAME=value".
std::vector<std::string> HelmFolderVariables(const std::string& dir,
                                             const std::function<bool(std::string_view)>& given);

}  // namespace verdaline::helmcli
