// The names under which the environment gives each setting. The plain name
// outranks the PLUGIN_ one when settings are read, so the .env file, which a
// repository brings along, must not add a setting's plain or older name when
// the step already gives that setting: the pipeline's settings win.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

namespace verdaline::env {

/// The plain and older names (MODE, HELM_COMMAND; not the PLUGIN_ forms) of
/// every setting that the environment's names `present` give under any of
/// its names, PLUGIN_ forms included; and REPO_<KEY>_USERNAME or _PASSWORD
/// where `present` holds that repository credential's PLUGIN_ name.
std::set<std::string, std::less<>> SettingNamesGiven(const std::unordered_set<std::string_view>& present);

}  // namespace verdaline::env
