// The file that carries secret_values to helm: written into the run's private
// folder (readable by the plugin's user only, removed with the folder when
// the plugin exits), so that the values reach helm as `--values FILE` and
// never as an argument that any process could read from /proc.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace verdaline::files {

/// Writes `values` into a new file "secret-values-DIGITS.yaml" of the
/// private folder, mode 0600, and returns its path; returns "" and writes
/// nothing when there are none. `trace`, when given, gets a line that names
/// the file, never the values.
base::Result<std::string> WriteSecretValues(std::string_view values,
                                            const std::function<void(std::string_view)>& trace);

}  // namespace verdaline::files
