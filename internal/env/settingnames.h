// The names under which the environment gives each setting. The plain name
// outranks the PLUGIN_ one when settings are read, so the .env file, which a
// repository brings along, must not add a setting's plain or older name when
// the step already gives that setting: the pipeline's settings win.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <set>

namespace verdaline::env {

/// The plain and older names (MODE, HELM_COMMAND; not the PLUGIN_ forms) of
/// every setting that `present` says the environment gives under any of its
/// names, PLUGIN_ forms included.
std::set<std::string, std::less<>> SettingNamesGiven(const std::function<bool(std::string_view)>& present);

}  // namespace verdaline::env
