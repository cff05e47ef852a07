// Chart values given as YAML text that must never be shown: the text is
// checked to be one YAML mapping before anything runs, and the text and
// every value in it are recorded as secrets, so that a value helm prints on
// its own, or one line at a time, is redacted too.
#pragma once

#include <cstddef>
#include <string_view>

#include "internal/base/redact.h"
#include "internal/base/status.h"

namespace verdaline::env {

/// Values shorter than this, and YAML's words for true, false, yes and
/// null, are not recorded on their own: they are no secrets, and redacting
/// them everywhere would garble every message.
inline constexpr size_t kMinSecretValue = 4;

/// Checks that `text` is one YAML document holding a mapping, and records
/// in `secrets` the whole text, each scalar value in it (keys stay
/// readable) and each line of a value that spans lines, but for the short
/// and common ones above. An empty text records nothing. A failure names the line of the fault but never quotes
/// the text.
base::Status RecordSecretValues(std::string_view text, base::Secrets& secrets);

}  // namespace verdaline::env
