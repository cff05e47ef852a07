#include "internal/env/fields.h"

#include <algorithm>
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
constexpr Form kFlag = Form::flag;

const F kConfigFields[] = {
#define SETTING(type, name, ...) {#name, &C::name, __VA_ARGS__},
#include "internal/env/settings.inc"
#undef SETTING
    {"Stdout", &C::Stdout, {}, false, true},
    {"Stderr", &C::Stderr, {}, false, true},
};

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

// The settings that may hold a private key or a whole kubeconfig. The dump
// shows them as "(redacted)" whatever they hold, since a text that only
// nearly decodes can still give the key back.
constexpr std::array<std::string_view, 5> kKeyMaterial = {"RepoCertificate", "RepoKey", "RepoCACertificate",
                                                          "Certificate", "KubeConfig"};

bool holdsKeyMaterial(std::string_view field) {
  return std::find(kKeyMaterial.begin(), kKeyMaterial.end(), field) != kKeyMaterial.end();
}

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
    std::string value = dumpValue(cfg, f.member);
    if (holdsKeyMaterial(f.name) && !value.empty()) value = "(redacted)";
    out += fmt::format("{}:{}", f.name, value);
  }
  out += '}';
  return out;
}

}  // namespace verdaline::env
