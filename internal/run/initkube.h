// The kubeconfig step. Prepare checks the cluster settings, loads and parses
// the kubeconfig template, and creates (or empties) the kubeconfig file;
// Execute renders the template with the cluster settings straight into that
// file. When the settings give a whole kubeconfig instead, Prepare decodes it
// (a text without a colon is its Base64) and creates the file, and Execute
// writes exactly it there; no cluster setting or template is needed then. It
// runs no child process. With an EKS cluster named, the kubeconfig's user
// runs the plugin itself for a token, and the AWS credentials go into helm's
// environment, never into the file.
#pragma once

#include <optional>
#include <string>

#include "internal/base/file.h"
#include "internal/env/config.h"
#include "internal/run/config.h"
#include "internal/run/settings.h"
#include "internal/run/step.h"
#include "internal/template/template.h"

namespace verdaline::run {

/// The data the kubeconfig template is rendered with.
struct kubeValues {
  bool SkipTLSVerify = false;
  std::string Certificate;
  std::string APIServer;
  std::string Namespace;
  std::string ServiceAccount;  ///< "helm" when the setting is empty
  std::string Token;
  std::string EKSCluster;        ///< set: the user is the plugin as EKS credential helper, not Token
  std::string AWSRegion;         ///< the EKS cluster's region
  std::string CredentialHelper;  ///< the plugin's own binary, when EKSCluster or CloudLogin is set
  std::string CloudLogin;        ///< set: the user is the plugin as GKE or AKS credential helper ("gke-token", "aks-token")
  std::string CloudSource;       ///< gke-token's source: "key" or "metadata"

  /// The record as the template sees it.
  tmpl::Value Record() const;
};

/// Writes the kubeconfig file from its template.
class InitKube : public Step {
 public:
  base::Status Prepare() override;
  base::Status Execute() override;
  std::string_view Name() const override { return "*run.InitKube"; }

 private:
  friend std::unique_ptr<InitKube> NewInitKube(Settings settings, std::string templateFile,
                                               std::string configFile);
  InitKube(Settings settings, std::string templateFile, std::string configFile)
      : settings_(std::move(settings)), cfg_(newConfig(*settings_)), templateFilename_(std::move(templateFile)),
        configFilename_(std::move(configFile)) {}
  base::Status loadTemplate();
  base::Status decodeKubeConfig();
  base::Status openConfigFile();
  base::Status prepareEKS();
  base::Status prepareGKE();
  base::Status prepareAKS();
  base::Status useCredentialHelper();

  Settings settings_;  ///< the record the step was built from
  config cfg_;
  std::string templateFilename_;
  std::string configFilename_;
  std::optional<tmpl::Template> template_;  ///< set by Prepare
  base::File configFile_;                   ///< opened by Prepare, closed by Execute
  kubeValues values_;    ///< set by Prepare
  std::string content_;  ///< the kube_config setting decoded, set by Prepare
};

/// A new kubeconfig step rendering `templateFile` into `configFile`.
std::unique_ptr<InitKube> NewInitKube(Settings settings, std::string templateFile,
                                      std::string configFile);

}  // namespace verdaline::run
