// The file that carries secret_values to helm: written into the run's private
// folder (readable by the plugin's user only, removed with the folder when
// the plugin exits), so that the values reach helm as `--values FILE` and
// never as an argument that any process could read from /proc.
#pragma once

#include <string>

#include "internal/base/status.h"
#include "internal/env/config.h"
#include "internal/run/config.h"

namespace verdaline::run {

/// Writes SecretValues into a new file "secret-values-DIGITS.yaml" of the
/// private folder, mode 0600, and returns its path; returns "" and writes
/// nothing when there are none. The trace names the file, never the values.
base::Result<std::string> WriteSecretValues(const config& c, const env::Config& s);

}  // namespace verdaline::run
