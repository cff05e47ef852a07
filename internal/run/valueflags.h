// The chart-value options that the lint and upgrade commands share.
#pragma once

#include <string>
#include <vector>

namespace verdaline::run {

/// Appends "--set" VALUES, "--set-string" STRING_VALUES (each when not empty)
/// and "--values" FILE for every file, in that order.
void AppendValueFlags(std::vector<std::string>& args, const std::string& values,
                      const std::string& stringValues, const std::vector<std::string>& valuesFiles);

}  // namespace verdaline::run
