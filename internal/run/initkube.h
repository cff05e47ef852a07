// The kubeconfig step. Prepare checks the cluster settings, loads and parses
// the kubeconfig template, and creates (or empties) the kubeconfig file;
// Execute renders the template with the cluster settings straight into that
// file. It runs no child process.
#pragma once

#include <optional>
#include <string>

#include "internal/base/file.h"
#include "internal/env/config.h"
#include "internal/run/config.h"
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

  /// The record as the template sees it.
  tmpl::Value record() const;
};

/// Writes the kubeconfig file from its template.
class InitKube : public Step {
 public:
  base::Status Prepare() override;
  base::Status Execute() override;
  std::string_view Name() const override { return "*run.InitKube"; }

 private:
  friend std::unique_ptr<InitKube> NewInitKube(const env::Config& cfg, std::string templateFile,
                                               std::string configFile);
  InitKube(config c, std::string templateFile, std::string configFile)
      : cfg_(std::move(c)), templateFilename_(std::move(templateFile)),
        configFilename_(std::move(configFile)) {}
  base::Status loadTemplate();
  base::Status openConfigFile();

  config cfg_;
  std::string templateFilename_;
  std::string configFilename_;
  std::optional<tmpl::Template> template_;  ///< set by Prepare
  base::File configFile_;                   ///< opened by Prepare, closed by Execute
  kubeValues values_;
};

/// A new kubeconfig step rendering `templateFile` into `configFile`.
std::unique_ptr<InitKube> NewInitKube(const env::Config& cfg, std::string templateFile,
                                      std::string configFile);

}  // namespace verdaline::run
