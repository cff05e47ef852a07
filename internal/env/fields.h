// The field descriptors of the settings record, made from the settings table
// (settings.inc): which environment keys set which field, in reading order,
// and the marks of each setting that other parts of the plugin read.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/env/config.h"
#include "internal/env/decode.h"

namespace verdaline::env {

/// The descriptors of Config, in declaration order.
std::span<const Field<Config>> ConfigFields();
/// The descriptors of the older names (the settingAliases of the eight
/// settings that have one), in declaration order: each is its setting's
/// descriptor with the older name's key. They are read before the current
/// names, into the same record, so they count only where those are absent.
std::span<const Field<Config>> AliasFields();

/// The descriptor of a member of Config; nullptr for a member without one.
const Field<Config>* FieldOf(const Field<Config>::Member& member);
/// A setting's name as a pipeline writes it: its plain key in lower case
/// ("wait_strategy", "kube_api_server").
std::string SettingName(const Field<Config>& field);
/// Whether `cfg` gives the setting: a text or a list that is not empty, a flag that is on.
bool IsGiven(const Config& cfg, const Field<Config>& field);
/// The setting's text; empty for a flag, a list or a stream.
std::string_view TextOf(const Config& cfg, const Field<Config>& field);

/// The record as "{Name:value Name:value ...}", every field in declaration
/// order; a setting marked as key material (the repository certificates and
/// key, the cluster's certificate, a whole kubeconfig) reads "(redacted)"
/// whenever it is set.
std::string DumpConfig(const Config& cfg);

}  // namespace verdaline::env
