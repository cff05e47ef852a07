/*
 * Turns Go-style quoted literals and integers into values, and turns text that cannot be read into
 * an error status. Both unquoting functions strip the quotes and hand the rest to one decoder,
 * which returns a character together with the number of source bytes it took, so the caller knows
 * what follows it. Numbers go through a signed parse built on an unsigned one; when that fails,
 * the text is examined again just to choose the message. No state is kept between calls.
 */
#include "internal/template/gofmt/strconv.h"

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/base/utf8.h"

namespace verdaline::tmpl::gofmt {

namespace {


// The -1 lets callers reject a character with one test. parseUnsigned uses this for every base and
// then compares the digit with its base.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 'a' - 'A') : c; }

/// One character of a quoted literal.
struct Char {
  // Wide enough for the eight hex digits of \U, which fill 32 bits and never reach the sign.
  int64_t value = 0;
  /// Whether `value` is a code point to encode in UTF-8 rather than a byte.
  bool multibyte = false;
  // Source bytes used, backslash included: 1 for a plain ASCII character, 4 for \x41.
  size_t length = 0;
};

// The character after the backslash is shown only when it is visible ASCII, so control bytes and
// pieces of a UTF-8 sequence stay out of the message.
base::Status badEscape(std::string_view s) {
  if (s.size() > 1 && s[1] > ' ' && s[1] < 0x7F) {
    return base::Status::Error(fmt::format("invalid syntax: bad escape \\{}", s[1]));
  }
  return base::Status::Error("invalid syntax: bad escape");
}

/// Reads a \x, \u or \U escape's `n` hex digits from `s` (the escape itself
/// included) into `c`.
bool readHexEscape(std::string_view s, size_t n, Char& c) {
  if (s.size() < 2 + n) return false;
  int64_t v = 0;
  for (size_t j = 0; j < n; ++j) {
    int d = hexDigit(s[2 + j]);
    if (d < 0) return false;
    v = v << 4 | d;
  }
  c.length = 2 + n;
  c.value = v;
  if (s[1] == 'x') return true;  // One byte, not necessarily UTF-8.
  c.multibyte = true;
  return base::ValidRune(v);
}

/// Reads an octal escape \NNN from `s` into `c`.
bool readOctalEscape(std::string_view s, Char& c) {
  if (s.size() < 4) return false;
  int64_t v = 0;
  for (size_t j = 1; j < 4; ++j) {
    if (s[j] < '0' || s[j] > '7') return false;
    v = v << 3 | (s[j] - '0');
  }
  c.length = 4;
  c.value = v;
  // Three octal digits reach 511, more than a byte holds: \377 is 255 and passes, \400 is 256 and
  // fails.
  return v <= 255;
}

/// Decodes the escape sequence at the start of `s`, which starts with '\'.
base::Result<Char> decodeEscape(std::string_view s, char quote) {
  Char c;
  c.length = 2;
  if (s.size() < 2) return badEscape(s);
  switch (s[1]) {
    case 'a': c.value = '\a'; return c;
    case 'b': c.value = '\b'; return c;
    case 'f': c.value = '\f'; return c;
    case 'n': c.value = '\n'; return c;
    case 'r': c.value = '\r'; return c;
    case 't': c.value = '\t'; return c;
    case 'v': c.value = '\v'; return c;
    case '\\': c.value = '\\'; return c;
    case '\'':
    case '"':
      // Only the quote that surrounds the literal may be escaped, so \' fails in a string and \"
      // fails in a character constant.
      if (s[1] != quote) return badEscape(s);
      c.value = static_cast<unsigned char>(s[1]);
      return c;
    case 'x':
      if (readHexEscape(s, 2, c)) return c;
      break;
    case 'u':
      if (readHexEscape(s, 4, c)) return c;
      break;
    case 'U':
      if (readHexEscape(s, 8, c)) return c;
      break;
    default:
      if (s[1] >= '0' && s[1] <= '7' && readOctalEscape(s, c)) return c;
  }
  return badEscape(s);
}

/// Decodes the character at the start of `s` inside a literal quoted with
/// `quote`, as Go's strconv.UnquoteChar does.
base::Result<Char> decodeChar(std::string_view s, char quote) {
  Char c;
  // `s` must not be empty, which both callers ensure. The cast keeps bytes from 0x80 up from
  // turning negative where char is signed.
  auto byte = static_cast<unsigned char>(s[0]);
  if (s[0] == quote) return base::Status::Error("invalid syntax");
  if (byte >= 0x80) {
    auto [rune, len] = base::DecodeRune(s);
    c.value = rune < 0 ? base::kRuneError : rune;
    c.multibyte = true;
    c.length = len;
    return c;
  }
  if (s[0] != '\\') {
    c.value = byte;
    c.length = 1;
    return c;
  }
  return decodeEscape(s, quote);
}

void appendChar(std::string& out, const Char& c) {
  if (c.multibyte) {
    out += base::EncodeRune(c.value);
  } else {
    // The escapes \xff and \377 land here and add the single byte 0xFF, even if the text is then
    // not valid UTF-8.
    out += static_cast<char>(c.value);
  }
}

std::string withoutCarriageReturns(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\r') out += c;
  }
  return out;
}

enum class IntError { kNone, kSyntax, kRange };

/// Whether underscores in `s` only ever separate digits, as Go requires.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or base prefix, _ underscore, ! other.
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so 0x_1F passes, while _1 fails because nothing precedes its
    // underscore.
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && hexDigit(s[i]) >= 0)) {
      saw = '0';
    } else if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

/// Go's strconv.ParseUint(s, 0, 64), for `s` without a sign.
IntError parseUnsigned(std::string_view s, uint64_t& out) {
  // Kept because underscoreOK needs the base prefix, which is cut from `s` below.
  std::string_view whole = s;
  if (s.empty()) return IntError::kSyntax;
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix letter counts only with something after it, so 0x is taken as octal and fails on
    // the x. 0o17 loses two characters and 017 loses one, and both give 15; a lone 0 leaves
    // nothing to read and gives 0.
    char p = s.size() >= 3 ? lower(s[1]) : '\0';
    base = p == 'b' ? 2 : p == 'o' ? 8 : p == 'x' ? 16 : 8;
    s.remove_prefix(base == 8 && p != 'o' ? 1 : 2);
  }
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    int d = hexDigit(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return IntError::kSyntax;
    // Tests whether n * base + d would pass UINT64_MAX without computing it. With n at
    // 1844674407370955161 in base 10, a 5 still fits and a 6 does not. Characters after the
    // overflowing digit are not looked at.
    if (n > (UINT64_MAX - d) / base) return IntError::kRange;
    n = n * base + d;
  }
  if (underscores && !underscoreOK(whole)) return IntError::kSyntax;
  out = n;
  return IntError::kNone;
}

/// Go's strconv.ParseInt(s, 0, 64).
IntError parseSigned(std::string_view s, int64_t& out) {
  bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  uint64_t u = 0;
  if (IntError e = parseUnsigned(s, u); e != IntError::kNone) return e;
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  // The negative side reaches one further: 2^63 is accepted after a minus and refused otherwise.
  if (negative ? u > kLimit : u >= kLimit) return IntError::kRange;
  // Negating while unsigned avoids signed overflow: for u = 2^63, 0 - u is 2^63 again, which
  // converts to INT64_MIN.
  out = negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  return IntError::kNone;
}

// Ignores octal rules and underscore placement, so 08 and 1__0 both pass.
bool allDecimal(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (!(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

bool isDigit(char c, bool hex) { return hex ? hexDigit(c) >= 0 : (c >= '0' && c <= '9'); }

/// Whether `text` is a well-formed Go floating-point literal (1.5, 1e3,
/// 0x1p4), which has a point or an exponent.
bool isFloatSyntax(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = s.size() >= 2 && s[0] == '0' && lower(s[1]) == 'x';
  if (hex) s.remove_prefix(2);
  size_t i = 0, digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (s[i] == '.' && !point) {
      point = true;
    } else if (isDigit(s[i], hex)) {
      ++digits;
    } else if (s[i] != '_') {
      break;
    }
  }
  // In hex an e is a digit and was consumed above, so the exponent there starts with p.
  bool exponent = i < s.size() && lower(s[i]) == (hex ? 'p' : 'e');
  if (exponent) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    for (; i < s.size() && (isDigit(s[i], false) || s[i] == '_'); ++i) {
      if (s[i] != '_') ++expDigits;
    }
    if (expDigits == 0) return false;
  }
  // Hex needs its exponent, so 0x1.8 fails. A second point or a stray letter leaves i short of the
  // end.
  if (digits == 0 || i != s.size() || (hex && !exponent)) return false;
  return (point || exponent) && underscoreOK(text);
}

}  // namespace

base::Result<std::string> UnquoteString(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != literal.back()) {
    return base::Status::Error("invalid syntax");
  }
  std::string_view body = literal.substr(1, literal.size() - 2);
  if (literal.front() == '`') return withoutCarriageReturns(body);
  std::string out;
  while (!body.empty()) {
    // This refuses a real line break; the escape \n is two characters and is decoded below.
    if (body[0] == '\n') return base::Status::Error("invalid syntax");
    base::Result<Char> c = decodeChar(body, '"');
    if (!c.ok()) return c.status();
    appendChar(out, *c);
    body.remove_prefix(c->length);
  }
  return out;
}

base::Result<int64_t> UnquoteChar(std::string_view literal) {
  if (literal.size() < 3 || literal.front() != '\'') {
    return base::Status::Error("invalid syntax: empty character constant");
  }
  base::Result<Char> c = decodeChar(literal.substr(1), '\'');
  if (!c.ok()) return c.status();
  // After one character just the closing quote may remain. For 'ab' the rest is b', and for '\'
  // the escape has taken the last quote and the rest is empty, so both fail.
  if (literal.substr(1 + c->length) != "'") {
    return base::Status::Error(fmt::format("malformed character constant: {}", literal));
  }
  return c->value;
}

// `text` must not be empty: its first and last characters are read once the parse has failed.
base::Result<int64_t> ParseNumber(std::string_view text) {
  int64_t value = 0;
  if (parseSigned(text, value) == IntError::kNone) return value;
  std::string quoted = base::Quote(text);
  // Too big is overflow when the number fits 64 unsigned bits, or when it is
  // decimal (a leading 0 included); other failures are bad syntax, as in Go.
  uint64_t unused = 0;
  std::string_view digits = text.substr(text[0] == '-' || text[0] == '+' ? 1 : 0);
  if (parseUnsigned(digits, unused) == IntError::kNone ||
      (allDecimal(text) && underscoreOK(text))) {
    return base::Status::Error(fmt::format("integer overflow: {}", quoted));
  }
  if (text.back() == 'i') {
    return base::Status::Error(fmt::format("complex number {} not supported", quoted));
  }
  if (isFloatSyntax(text)) {
    return base::Status::Error(fmt::format("floating-point number {} not supported", quoted));
  }
  return base::Status::Error(fmt::format("illegal number syntax: {}", quoted));
}

}  // namespace verdaline::tmpl::gofmt
