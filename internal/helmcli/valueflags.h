// The chart-value options that the lint and upgrade commands share.
#pragma once

#include <string>

#include "internal/env/config.h"
#include "internal/helmcli/optionlist.h"

namespace verdaline::helmcli {

/// Adds "--set" VALUES, "--set-string" STRING_VALUES (each when not empty),
/// "--values" FILE for every file of ValuesFiles, and last "--values"
/// `secretValuesFile` when it is not empty, in that order.
void AppendValueFlags(OptionList& args, const env::Config& settings, const std::string& secretValuesFile);

}  // namespace verdaline::helmcli
