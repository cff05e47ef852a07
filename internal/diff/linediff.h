// A unified diff of two texts, line by line: the shortest edit script as dtl
// finds it (editscript.h), and the hunks around its changes grouped with a
// context of any size, as diff -u groups them.
#pragma once

#include <functional>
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

/// Takes what was written so far, and empties it.
using Drain = std::function<void(std::string&)>;

/// Appends `heading` and UnifiedDiff(before, after, style) to `out`, handing
/// `out` to `drain` whenever it holds 64 KiB or more, so that a long diff
/// need not be held whole; false, appending nothing, when the diff is empty.
bool AppendUnifiedDiff(std::string& out, std::string_view heading, std::string_view before, std::string_view after,
                       const Style& style, const Drain& drain = nullptr);

}  // namespace verdaline::diff
