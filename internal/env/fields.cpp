#include "internal/env/fields.h"

#include <array>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace verdaline::env {

namespace {

using C = Config;
using F = Field<Config>;
constexpr bool kSplit = true;
constexpr Form kDigits = Form::digits;
constexpr Form kWords = Form::words;

const std::array<F, 46> kConfigFields = {{
    {"Command", &C::Command, "mode"},
    {"DroneEvent", &C::DroneEvent, "drone_build_event"},
    {"UpdateDependencies", &C::UpdateDependencies, {}, kSplit},
    {"DependenciesAction", &C::DependenciesAction, {}, kSplit},
    {"AddRepos", &C::AddRepos, {}, kSplit},
    {"RepoCertificate", &C::RepoCertificate, "repo_certificate"},
    {"RepoKey", &C::RepoKey, "repo_key"},
    {"RepoCACertificate", &C::RepoCACertificate, "repo_ca_certificate"},
    {"Debug", &C::Debug},
    {"Values", &C::Values},
    {"StringValues", &C::StringValues, {}, kSplit},
    {"ValuesFiles", &C::ValuesFiles, {}, kSplit},
    {"Namespace", &C::Namespace},
    {"KubeToken", &C::KubeToken, {}, kSplit},
    {"SkipTLSVerify", &C::SkipTLSVerify, "skip_tls_verify"},
    {"Certificate", &C::Certificate, "kube_certificate"},
    {"APIServer", &C::APIServer, "kube_api_server"},
    {"ServiceAccount", &C::ServiceAccount, "kube_service_account"},
    {"ChartVersion", &C::ChartVersion, {}, kSplit},
    {"DryRun", &C::DryRun, {}, kSplit},
    {"Wait", &C::Wait, "wait_for_upgrade"},
    {"ReuseValues", &C::ReuseValues, {}, kSplit},
    {"KeepHistory", &C::KeepHistory, {}, kSplit},
    {"Timeout", &C::Timeout},
    {"Chart", &C::Chart},
    {"Release", &C::Release},
    {"Force", &C::Force, "force_upgrade"},
    {"AtomicUpgrade", &C::AtomicUpgrade, {}, kSplit},
    {"CleanupOnFail", &C::CleanupOnFail, "cleanup_failed_upgrade"},
    {"LintStrictly", &C::LintStrictly, {}, kSplit},
    {"RepoPassCredentials", &C::RepoPassCredentials, {}, kSplit},
    {"OCIRegistry", &C::OCIRegistry, {}, kSplit},
    {"OCIUsername", &C::OCIUsername, {}, kSplit},
    {"OCIPassword", &C::OCIPassword, {}, kSplit},
    {"CreateNamespace", &C::CreateNamespace, {}, kSplit},
    {"HistoryMax", &C::HistoryMax, {}, kSplit, false, kDigits},
    {"SkipCRDs", &C::SkipCRDs, "skip_crds"},
    {"WaitForJobs", &C::WaitForJobs, {}, kSplit},
    {"Description", &C::Description},
    {"TestAfterUpgrade", &C::TestAfterUpgrade, {}, kSplit},
    {"IgnoreNotFound", &C::IgnoreNotFound, {}, kSplit},
    {"KubeContext", &C::KubeContext, {}, kSplit},
    {"KubeConfig", &C::KubeConfig, {}, kSplit},
    {"ExtraArgs", &C::ExtraArgs, {}, kSplit, false, kWords},
    {"Stdout", &C::Stdout, {}, false, true},
    {"Stderr", &C::Stderr, {}, false, true},
}};

using A = settingAliases;
const std::array<Field<A>, 8> kAliasFields = {{
    {"Command", &A::Command, "helm_command"},
    {"AddRepos", &A::AddRepos, "helm_repos"},
    {"APIServer", &A::APIServer, "api_server"},
    {"ServiceAccount", &A::ServiceAccount, {}, kSplit},
    {"Wait", &A::Wait},
    {"Force", &A::Force},
    {"KubeToken", &A::KubeToken, "kubernetes_token"},
    {"Certificate", &A::Certificate, "kubernetes_certificate"},
}};

std::string dumpValue(const Config& cfg, const Field<Config>::Member& member) {
  return std::visit(
      [&](auto m) -> std::string {
        const auto& v = cfg.*m;
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          return fmt::format("[{}]", fmt::join(v, " "));
        } else if constexpr (std::is_same_v<T, base::OutputStream*>) {
          return fmt::format("{}", fmt::ptr(v));
        } else {
          return fmt::format("{}", v);
        }
      },
      member);
}

}  // namespace

std::span<const Field<Config>> ConfigFields() { return kConfigFields; }
std::span<const Field<settingAliases>> AliasFields() { return kAliasFields; }

std::string DumpConfig(const Config& cfg) {
  std::string out = "{";
  for (const Field<Config>& f : ConfigFields()) {
    if (out.size() > 1) out += ' ';
    out += fmt::format("{}:{}", f.name, dumpValue(cfg, f.member));
  }
  out += '}';
  return out;
}

}  // namespace verdaline::env
