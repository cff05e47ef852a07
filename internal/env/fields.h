// The field descriptors of the settings record and of the record of older
// setting names: which environment keys set which field, in reading order.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "internal/env/config.h"
#include "internal/env/decode.h"

namespace verdaline::env {

/// The older names of eight settings; each field only seeds the Config field
/// of the same name, and counts only where the current names are absent.
struct settingAliases {
  std::string Command;
  std::vector<std::string> AddRepos;
  std::string APIServer;
  std::string ServiceAccount;
  bool Wait = false;
  bool Force = false;
  std::string KubeToken;
  std::string Certificate;
};

/// The descriptors of Config, in declaration order.
std::span<const Field<Config>> ConfigFields();
/// The descriptors of settingAliases, in declaration order.
std::span<const Field<settingAliases>> AliasFields();

/// The record as "{Name:value Name:value ...}", every field in declaration
/// order; a setting that may hold key material (the repository certificates
/// and key, the cluster's certificate, a whole kubeconfig) reads "(redacted)"
/// whenever it is set.
std::string DumpConfig(const Config& cfg);

}  // namespace verdaline::env
