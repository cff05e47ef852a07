// A unified diff of two texts, line by line: dtl finds the shortest edit
// script, and the hunks around its changes are grouped here with a context
// of any size (dtl's own hunks have a fixed context of three lines).
#pragma once

#include <string>
#include <string_view>

#include "internal/base/redact.h"

namespace verdaline::diff {

/// How the diff is written.
struct Style {
  int context = 3;                        ///< unchanged lines shown around each change
  bool color = false;                     ///< ANSI colours, as CI logs render them
  const base::Secrets* secrets = nullptr;  ///< the run's secrets, redacted in every line
};

/// `line` as the report shows it: the secrets of `style` redacted, and every
/// unprintable character escaped (base::EscapeUnprintable).
std::string ShownLine(std::string_view line, const Style& style);

/// The ANSI forms the report uses; each coloured line ends with `kReset`.
inline constexpr std::string_view kRed = "\x1b[31m";
inline constexpr std::string_view kGreen = "\x1b[32m";
inline constexpr std::string_view kYellow = "\x1b[33m";
inline constexpr std::string_view kCyan = "\x1b[36m";
inline constexpr std::string_view kReset = "\x1b[0m";

/// The hunks ("@@ -A,B +C,D @@" and their lines) that turn `before` into
/// `after`; empty when the two have the same lines.
std::string UnifiedDiff(std::string_view before, std::string_view after, const Style& style);

}  // namespace verdaline::diff
