#include "internal/base/goduration.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "internal/base/ascii.h"

namespace verdaline::base {

namespace {

using std::chrono::nanoseconds;

// Nanoseconds per unit, for the units Go's parser knows.
std::optional<int64_t> unitScale(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1000;
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return int64_t{1000} * 1000 * 1000;
  if (unit == "m") return int64_t{60} * 1000 * 1000 * 1000;
  if (unit == "h") return int64_t{3600} * 1000 * 1000 * 1000;
  return std::nullopt;
}

}  // namespace

// Written by hand: std::chrono has no parser for Go's duration syntax. The
// sum is kept in long double, which holds every value Go could mean, and
// checked against the range of nanoseconds once.
std::optional<nanoseconds> ParseGoDuration(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (text == "0") return nanoseconds(0);
  long double total = 0;
  while (!text.empty()) {
    size_t i = 0;
    long double value = 0, scale = 1;
    bool any = false;
    for (; i < text.size() && IsAsciiDigit(text[i]); ++i, any = true) value = value * 10 + (text[i] - '0');
    if (i < text.size() && text[i] == '.') {
      for (++i; i < text.size() && IsAsciiDigit(text[i]); ++i, any = true) value += (text[i] - '0') * (scale /= 10);
    }
    if (!any) return std::nullopt;
    size_t unitEnd = i;
    while (unitEnd < text.size() && !IsAsciiDigit(text[unitEnd]) && text[unitEnd] != '.') ++unitEnd;
    std::optional<int64_t> unit = unitScale(text.substr(i, unitEnd - i));
    if (!unit) return std::nullopt;
    total += value * static_cast<long double>(*unit);
    text.remove_prefix(unitEnd);
  }
  if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return nanoseconds(static_cast<int64_t>(total));
}

std::string FormatDuration(nanoseconds d) {
  int64_t s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m{}s", s / 60, s % 60);
  return fmt::format("{}h{}m{}s", s / 3600, s % 3600 / 60, s % 60);
}

}  // namespace verdaline::base
