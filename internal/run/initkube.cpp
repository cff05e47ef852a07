#include "internal/run/initkube.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "internal/aws/cache.h"
#include "internal/aws/login.h"

#include "internal/base/base64.h"
#include "internal/cloud/google.h"
#include "internal/cloud/helper.h"
#include "internal/cloud/tokencache.h"
#include "internal/env/variables.h"
#include "internal/files/kubefile.h"
#include "internal/files/kubeplace.h"
#include "internal/helmcli/helmenv.h"
#include "internal/sys/privatedir.h"
#include "internal/sys/selfexe.h"

namespace verdaline::run {

tmpl::Value kubeValues::Record() const {
  return tmpl::Value::MakeRecord("run.kubeValues", {
                                                       {"SkipTLSVerify", tmpl::Value::Bool(SkipTLSVerify)},
                                                       {"Certificate", tmpl::Value::String(Certificate)},
                                                       {"APIServer", tmpl::Value::String(APIServer)},
                                                       {"Namespace", tmpl::Value::String(Namespace)},
                                                       {"ServiceAccount", tmpl::Value::String(ServiceAccount)},
                                                       {"Token", tmpl::Value::String(Token)},
                                                       {"EKSCluster", tmpl::Value::String(EKSCluster)},
                                                       {"AWSRegion", tmpl::Value::String(AWSRegion)},
                                                       {"CredentialHelper", tmpl::Value::String(CredentialHelper)},
                                                       {"CloudLogin", tmpl::Value::String(CloudLogin)},
                                                       {"CloudSource", tmpl::Value::String(CloudSource)},
                                                   });
}

namespace {

// Which login the settings ask for. The AKS settings are read from the
// variables AKS workload identity sets too, so they choose AKS only where
// nothing else is asked for; with no token and no other login,
// GOOGLE_APPLICATION_CREDENTIALS chooses GKE.
struct Login {
  bool eks = false, gke = false, aks = false;
};

Login chooseLogin(const env::Config& s) {
  Login l;
  l.eks = !s.EKSCluster.empty();
  l.gke = !s.GKECredentials.empty() || s.GKEMetadata;
  if (l.eks || l.gke || !s.KubeToken.empty()) return l;
  const env::Variables vars = env::Variables::Current();
  l.gke = !vars.Lookup("GOOGLE_APPLICATION_CREDENTIALS").value_or("").empty();
  l.aks = !l.gke && (!s.AzureTenantID.empty() || !s.AzureClientID.empty() || !s.AzureClientSecret.empty());
  return l;
}

}  // namespace

// Uses plain new because the constructor is private: this function is a friend of the class,
// std::make_unique is not.
std::unique_ptr<InitKube> NewInitKube(Settings settings, std::string templateFile,
                                      std::string configFile) {
  return std::unique_ptr<InitKube>(
      new InitKube(std::move(settings), std::move(templateFile), std::move(configFile)));
}

base::Status InitKube::Prepare() {
  const env::Config& s = *settings_;
  if (!s.KubeConfig.empty()) {
    if (base::Status s = decodeKubeConfig(); !s.ok()) return s;
    return openConfigFile();
  }
  values_ = {s.SkipTLSVerify, s.Certificate, s.APIServer, s.Namespace, s.ServiceAccount, s.KubeToken, {}, {}, {}, {}, {}};
  if (values_.APIServer.empty()) return base::Status::Error("an API Server is needed to deploy");
  const Login login = chooseLogin(s);
  if (login.eks && login.gke) {
    return base::Status::Error("eks_cluster and gke_credentials or gke_metadata are two logins: set one of them");
  }
  if (login.eks) {
    if (base::Status st = prepareEKS(); !st.ok()) return st;
  } else if (login.gke) {
    if (base::Status st = prepareGKE(); !st.ok()) return st;
  } else if (login.aks) {
    if (base::Status st = prepareAKS(); !st.ok()) return st;
  } else if (values_.Token.empty()) {
    return base::Status::Error("token is needed to deploy");
  }
  if (values_.ServiceAccount.empty()) values_.ServiceAccount = "helm";
  if (base::Status s = loadTemplate(); !s.ok()) return s;
  return openConfigFile();
}

// The region goes into the kubeconfig; the credentials only into helm's
// environment, where the credential helper reads them.
base::Status InitKube::prepareEKS() {
  const env::Config& s = *settings_;
  if (s.AWSRegion.empty()) {
    return base::Status::Error("an AWS region is needed for eks_cluster: set aws_region or AWS_REGION");
  }
  if (s.AWSAccessKeyID.empty() != s.AWSSecretAccessKey.empty()) {
    return base::Status::Error(
        "AWS credentials are needed for eks_cluster: set aws_access_key_id and aws_secret_access_key");
  }
  helmcli::UseAWSCredentials(s.AWSAccessKeyID, s.AWSSecretAccessKey, s.AWSSessionToken);
  helmcli::UseAWSRole(s.AWSRoleARN, s.AWSRoleSessionName);
  // The helper chooses its way from helm's environment, so the same choice
  // made here finds a missing part before helm runs.
  base::Result<aws::Login> login = aws::ChooseLogin(helmcli::HelmVariable, s.AWSRegion);
  if (!login.ok()) return base::Status::Wrap("eks_cluster cannot sign its tokens: ", login.status());
  if (login->kind != aws::LoginKind::accessKeys) helmcli::UseCredentialCache(std::string(aws::kCacheVariable));
  base::Result<std::string> self = sys::SelfExecutable();
  if (!self.ok()) return self.status();
  values_.EKSCluster = s.EKSCluster;
  values_.AWSRegion = s.AWSRegion;
  values_.CredentialHelper = std::move(self).value();
  values_.Token.clear();
  return base::Status();
}

// The helper learns the cache's folder from helm's environment. Without a
// private folder each helm call asks for a token of its own, which costs
// only time.
base::Status InitKube::useCredentialHelper() {
  base::Result<std::string> self = sys::SelfExecutable();
  if (!self.ok()) return self.status();
  values_.CredentialHelper = std::move(self).value();
  values_.Token.clear();
  if (base::Result<std::string> dir = sys::PrivateDir(); dir.ok()) {
    helmcli::UseLoginVariables({{std::string(cloud::kCacheVariable), *dir}});
  }
  return base::Status();
}

namespace {

// The key file GOOGLE_APPLICATION_CREDENTIALS names, read now as the
// helper reads it for each token, so that a bad one fails before helm runs.
base::Status checkKeyFile() {
  const env::Variables vars = env::Variables::Current();
  std::string path(vars.Lookup("GOOGLE_APPLICATION_CREDENTIALS").value_or(""));
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) return base::Status::Wrap("GOOGLE_APPLICATION_CREDENTIALS: ", text.status());
  base::Result<cloud::ServiceAccountKey> key = cloud::ParseServiceAccountKey(*text);
  if (!key.ok()) return base::Status::Wrap("GOOGLE_APPLICATION_CREDENTIALS: ", key.status());
  return base::Status();
}

}  // namespace

// The key is read now, so that a bad one fails before helm runs; it reaches
// the helper only through helm's environment.
base::Status InitKube::prepareGKE() {
  const env::Config& s = *settings_;
  if (!s.GKECredentials.empty() && s.GKEMetadata) {
    return base::Status::Error("gke_credentials and gke_metadata are two GKE logins: set one of them");
  }
  if (!s.GKECredentials.empty()) {
    base::Result<cloud::ServiceAccountKey> key = cloud::ParseServiceAccountKey(s.GKECredentials);
    if (!key.ok()) return base::Status::Wrap("gke_credentials: ", key.status());
    helmcli::UseLoginVariables({{std::string(cloud::kGKECredentialsVariable), s.GKECredentials}});
  } else if (!s.GKEMetadata) {
    if (base::Status st = checkKeyFile(); !st.ok()) return st;
  }
  values_.CloudLogin = cloud::kGKEArgument;
  values_.CloudSource = s.GKEMetadata ? cloud::kGKEMetadata : cloud::kGKEKey;
  return useCredentialHelper();
}

// The settings are read from AZURE_TENANT_ID, AZURE_CLIENT_ID and
// AZURE_CLIENT_SECRET too; helm's environment gets the values they took.
base::Status InitKube::prepareAKS() {
  const env::Config& s = *settings_;
  const env::Variables vars = env::Variables::Current();
  if (s.AzureTenantID.empty()) return base::Status::Error("AKS needs a tenant: set azure_tenant_id");
  if (s.AzureClientID.empty()) return base::Status::Error("AKS needs a client: set azure_client_id");
  if (s.AzureClientSecret.empty() && vars.Lookup("AZURE_FEDERATED_TOKEN_FILE").value_or("").empty()) {
    return base::Status::Error(
        "AKS needs a client secret: set azure_client_secret, or run where AZURE_FEDERATED_TOKEN_FILE is set");
  }
  helmcli::UseLoginVariables({{"AZURE_TENANT_ID", s.AzureTenantID},
                              {"AZURE_CLIENT_ID", s.AzureClientID},
                              {"AZURE_CLIENT_SECRET", s.AzureClientSecret}});
  values_.CloudLogin = cloud::kAKSArgument;
  return useCredentialHelper();
}

base::Status InitKube::loadTemplate() {
  templateFilename_ = files::KubeTemplateFile(templateFilename_);
  if (cfg_.debug) cfg_.Trace(fmt::format("loading kubeconfig template from {}\n", templateFilename_));
  base::Result<std::string> text = base::ReadFile(templateFilename_);
  if (!text.ok()) return base::Status::Wrap("could not load kubeconfig template: ", text.status());
  size_t slash = templateFilename_.rfind('/');
  std::string name = slash == std::string::npos ? templateFilename_ : templateFilename_.substr(slash + 1);
  base::Result<tmpl::Template> parsed = tmpl::Template::Parse(name, *text);
  if (!parsed.ok()) return base::Status::Wrap("could not load kubeconfig template: ", parsed.status());
  template_.emplace(std::move(parsed).value());
  return base::Status();
}

// Every kubeconfig, YAML or JSON, has a colon, which Base64 never has.
base::Status InitKube::decodeKubeConfig() {
  const std::string& kubeConfig = settings_->KubeConfig;
  if (kubeConfig.find(':') != std::string::npos) {
    content_ = kubeConfig;
    return base::Status();
  }
  // Reached only without a colon in the text. Anything that is not Base64 fails here, before the
  // kubeconfig file is touched.
  base::Result<std::string> bytes = base::DecodeBase64(kubeConfig);
  if (!bytes.ok()) return base::Status::Wrap("failed to base64-decode kube_config: ", bytes.status());
  content_ = std::move(bytes).value();
  return base::Status();
}

// Every later helm command reads the file written here, whatever HOME and
// KUBECONFIG say.
base::Status InitKube::openConfigFile() {
  base::Result<std::string> place = files::KubeconfigFile(configFilename_);
  if (!place.ok()) return base::Status::Wrap("could not open kubeconfig file for writing: ", place.status());
  configFilename_ = std::move(place).value();
  if (cfg_.debug) {
    struct stat st;
    bool exists = ::stat(configFilename_.c_str(), &st) == 0;
    cfg_.Trace(exists ? "truncating " : "creating ");
    cfg_.Trace(fmt::format("kubeconfig file at {}\n", configFilename_));
  }
  base::Result<base::File> file = files::OpenKubeconfig(configFilename_);
  if (!file.ok()) return base::Status::Wrap("could not open kubeconfig file for writing: ", file.status());
  configFile_ = std::move(file).value();
  helmcli::UseKubeconfig(configFilename_);
  return base::Status();
}

// A failure to close is reported too when rendering went well: the file may
// then not hold what was written.
base::Status InitKube::Execute() {
  if (cfg_.debug) cfg_.Trace(fmt::format("writing kubeconfig file to {}\n", configFilename_));
  // template_ is dereferenced only when KubeConfig is empty, the case in which a successful
  // Prepare has set it.
  base::Status rendered =
      settings_->KubeConfig.empty() ? template_->Execute(configFile_, values_.Record()) : configFile_.Write(content_);
  // Closes the file even when the writing failed; that first error is then the one returned, as it
  // tells more than the close does.
  base::Status closed = configFile_.Close();
  if (!rendered.ok()) return rendered;
  return closed;
}

}  // namespace verdaline::run
