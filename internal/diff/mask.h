// Secrets are never shown: every value under `data` and `stringData` of each
// Secret is replaced by a marker, on the parsed documents of both sides,
// before any text is made from them. The markers still tell a reader whether
// a key's value changed, or the key was added or removed.
#pragma once

#include <string_view>
#include <vector>

#include "internal/diff/manifest.h"

namespace verdaline::diff {

/// The marker of a value that is the same on both sides, and of every value
/// of a Secret that is on one side only.
inline constexpr std::string_view kMasked = "(masked)";
/// The after side's marker of a value that differs from the before side's.
inline constexpr std::string_view kMaskedChanged = "(masked, changed)";
/// The after side's marker of a key the before side lacks.
inline constexpr std::string_view kMaskedAdded = "(masked, added)";
/// The before side's marker of a key the after side lacks.
inline constexpr std::string_view kMaskedRemoved = "(masked, removed)";

/// Masks every Secret of `before` and `after`, pairing the two sides' Secrets by key.
void MaskSecrets(std::vector<Resource>& before, std::vector<Resource>& after);

}  // namespace verdaline::diff
