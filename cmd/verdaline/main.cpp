// verdaline: a Drone CI plugin that installs, upgrades, uninstalls and lints
// Helm charts. It reads its settings from the environment (after applying a
// .env file of the working directory), builds the plan of the chosen mode,
// runs it, and reports the first failure with exit status 1. Run with a
// credential helper's first argument, it prints an EKS, GKE or AKS token and
// does nothing else (internal/aws/ekstoken.h, internal/cloud/helper.h).
#include <unistd.h>

#include <ctime>
#include <vector>

#include "internal/aws/ekstoken.h"
#include "internal/base/redact.h"
#include "internal/base/redactstream.h"
#include "internal/base/stdfds.h"
#include "internal/base/stream.h"
#include "internal/cloud/helper.h"
#include "internal/env/config.h"
#include "internal/env/dotenv/envfile.h"
#include "internal/env/variables.h"
#include "internal/helm/plan.h"
#include "internal/helmcli/helmenv.h"
#include "internal/net/client.h"
#include "internal/run/summary.h"
#include "internal/sys/signals.h"

namespace {

// A message may quote a setting, so the run's secrets are redacted in it.
int fail(verdaline::base::OutputStream& err, const verdaline::base::Status& s,
         const verdaline::base::Secrets& secrets = {}) {
  (void)err.Write(verdaline::base::Redact(s.message(), secrets) + "\n");
  return 1;
}

// helm runs the plugin so, through the kubeconfig's exec user: it reads no
// settings and no .env file, and its requests take the CA bundle and the
// proxies of helm's environment.
int credentialHelper(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 2, argv + argc);
  verdaline::base::FdOutput out(STDOUT_FILENO);
  verdaline::base::FdOutput err(STDERR_FILENO);
  const verdaline::env::Variables vars = verdaline::env::Variables::Current();
  auto getenv = [&vars](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string_view> value = vars.Lookup(name);
    if (!value) return std::nullopt;
    return std::string(*value);
  };
  if (argv[1] == verdaline::aws::kTokenArgument) {
    const verdaline::net::Options options = verdaline::net::OptionsFromEnvironment(getenv);
    auto fetch = [&options](const verdaline::net::Request& r) { return verdaline::net::Fetch(r, options); };
    return verdaline::aws::RunCredentialHelper(args, getenv, std::time(nullptr), fetch, out, err);
  }
  return verdaline::cloud::RunCredentialHelper(argv[1], args, getenv, std::time(nullptr),
                                               verdaline::cloud::NetFetcher(getenv), out, err);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace verdaline;
  // Before anything is opened, so that no file can take a standard
  // descriptor's number; without /dev/null nothing is safe to open.
  if (!base::OpenNullOnClosedStdFds()) return 1;
  if (argc >= 2 && (argv[1] == aws::kTokenArgument || argv[1] == cloud::kGKEArgument ||
                    argv[1] == cloud::kAKSArgument)) {
    return credentialHelper(argc, argv);
  }
  sys::InstallSignalHandlers();
  env::dotenv::Applied fromEnvFile = env::dotenv::loadEnvFile();

  base::FdOutput out(STDOUT_FILENO);
  base::FdOutput err(STDERR_FILENO);
  for (const std::string& name : fromEnvFile.refused) (void)err.Write(env::dotenv::RefusedWarning(name));
  if (base::Status s = env::dotenv::CheckEnvironmentSize(fromEnvFile.bytes); !s.ok()) return fail(err, s);
  // A run whose settings cannot be read has deployed nothing, so it fails.
  base::Result<env::Config> cfg = env::NewConfig(&out, &err);
  if (!cfg.ok()) {
    return fail(err, base::Status::Error(env::dotenv::WithOrigin(cfg.status().message(), fromEnvFile)));
  }

  // helm prints the values it was given (its debug output, a dry run's
  // manifest), so with secret values its output is redacted too, and so it
  // is with any other secret where helm prints what it was given.
  base::RedactingOutput redactedOut(&out, cfg->Secrets), redactedErr(&err, cfg->Secrets);
  const bool helmShowsValues = cfg->Debug || cfg->DryRun;
  if (!cfg->SecretValues.empty() || (helmShowsValues && !cfg->Secrets.empty())) {
    cfg->Stdout = &redactedOut, cfg->Stderr = &redactedErr;
  }
  // The plan takes the record itself; its secrets are one shared list.
  const base::Secrets secrets = cfg->Secrets;
  // The summary and the card are written at the end, whatever the outcome;
  // a summary that could not be written is known before anything runs.
  run::RunReport report(*cfg, helm::ChosenMode(*cfg));
  if (base::Status s = report.Check(); !s.ok()) return fail(err, s, secrets);
  base::Result<helm::Plan> plan = helm::NewPlan(std::move(*cfg));
  // Preparing the plan made helm's commands, and so decided where helm's
  // folders are; without any, every helm command would fail on its own.
  base::Status s = !plan.ok() ? plan.status() : helmcli::PrepareHelmFolders();
  const bool prepared = s.ok();
  if (s.ok()) s = plan->Execute();
  (void)redactedOut.Flush();
  (void)redactedErr.Flush();
  if (plan.ok()) plan->Summarize(report.Summary());
  base::Status reported = report.Finish(s, prepared, out, err);
  if (!s.ok()) {
    if (!reported.ok()) (void)fail(err, reported, secrets);
    return fail(err, s, secrets);
  }
  if (!reported.ok()) return fail(err, base::Status::Wrap("the run succeeded, but ", reported), secrets);
  return plan->ExitStatus();
}
