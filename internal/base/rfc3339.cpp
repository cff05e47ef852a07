#include "internal/base/rfc3339.h"

#include <charconv>

#include "internal/base/ascii.h"

namespace verdaline::base {

namespace {

// `n` digits at the front of `text`, taken off it.
std::optional<int> digits(std::string_view& text, size_t n) {
  int v = 0;
  if (text.size() < n) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + n, v);
  if (ec != std::errc() || end != text.data() + n || text[0] == '-' || text[0] == '+') return std::nullopt;
  text.remove_prefix(n);
  return v;
}

bool take(std::string_view& text, char c) {
  if (!text.starts_with(c)) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

// Written by hand: the C++ library of Debian 12 has no std::chrono::parse.
std::optional<std::chrono::sys_seconds> ParseRFC3339(std::string_view text) {
  using namespace std::chrono;
  std::optional<int> y = digits(text, 4), mo, d, h, mi, s;
  if (!y || !take(text, '-') || !(mo = digits(text, 2)) || !take(text, '-') || !(d = digits(text, 2))) return std::nullopt;
  if (!(take(text, 'T') || take(text, 't')) || !(h = digits(text, 2)) || !take(text, ':') || !(mi = digits(text, 2)) ||
      !take(text, ':') || !(s = digits(text, 2)))
    return std::nullopt;
  if (take(text, '.')) {
    size_t n = 0;
    while (n < text.size() && IsAsciiDigit(text[n])) ++n;
    if (n == 0) return std::nullopt;
    text.remove_prefix(n);
  }
  int offset = 0;
  if (!(take(text, 'Z') || take(text, 'z'))) {
    int sign = take(text, '+') ? 1 : take(text, '-') ? -1 : 0;
    std::optional<int> oh, om;
    if (sign == 0 || !(oh = digits(text, 2)) || !take(text, ':') || !(om = digits(text, 2))) return std::nullopt;
    offset = sign * (*oh * 3600 + *om * 60);
  }
  year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  if (!text.empty() || !date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  return sys_seconds(sys_days(date)) + hours(*h) + minutes(*mi) + seconds(*s) - seconds(offset);
}

}  // namespace verdaline::base
