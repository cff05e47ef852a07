// The chart-value options that the lint and upgrade commands share.
#pragma once

#include <string>
#include <vector>

#include "internal/env/config.h"

namespace verdaline::run {

/// Appends "--set" VALUES, "--set-string" STRING_VALUES (each when not empty)
/// and "--values" FILE for every file of ValuesFiles, in that order.
void AppendValueFlags(std::vector<std::string>& args, const env::Config& settings);

}  // namespace verdaline::run
