/*
 * Turns values into text under Go's fmt rules. Each public call makes a Printer, lets it append to
 * its buffer and moves the text out. DoPrintf copies literal text, reads a verb's flags, width and
 * precision into f_ and hands the operand to printArg, which picks a printer by kind; the text
 * usually ends in pad, which applies the width. Since f_ is shared down this chain, record fields
 * and mismatch markers are formatted under the flags of the verb that led to them, and a helper
 * that changes f_ must put it back.
 */
#include "internal/template/gofmt/format.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/base/utf8.h"

namespace verdaline::tmpl::gofmt {

namespace {

// Index 16 holds the prefix letter, so digits[16] gives 0x or 0X to match the case of the digits.
constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";
/// The number of runes in `s`, a byte of invalid UTF-8 counting as one.
int runeCount(std::string_view s) {
  int n = 0;
  while (!s.empty()) {
    // Moves on by at least one byte even if the decoder reports length 0, so the loop ends.
    s.remove_prefix(std::max<size_t>(1, base::DecodeRune(s).second));
    ++n;
  }
  return n;
}

/// `quoted` with every non-ASCII rune written as a \u or \U escape, which
/// turns Go's strconv.Quote into strconv.QuoteToASCII.
std::string toASCII(std::string_view quoted) {
  std::string out;
  while (!quoted.empty()) {
    auto [rune, len] = base::DecodeRune(quoted);
    if (rune >= 0x80) {
      out += rune < 0x10000 ? fmt::format("\\u{:04x}", rune) : fmt::format("\\U{:08x}", rune);
    } else {
      out.append(quoted.substr(0, len));
    }
    quoted.remove_prefix(len);
  }
  return out;
}

/// Go's strconv.QuoteRune: the rune in single quotes with Go's escapes.
std::string quoteRune(int rune) {
  std::string quoted = base::Quote(base::EncodeRune(rune));
  std::string_view inner(quoted.data() + 1, quoted.size() - 2);
  // Quote escapes for double quotes, so the two quote characters swap roles here: an escaped "
  // loses its backslash and a plain ' gains one.
  if (inner == "\\\"") inner = "\"";
  if (inner == "'") inner = "\\'";
  return fmt::format("'{}'", inner);
}

/// Go's strconv.CanBackquote.
bool canBackquote(std::string_view s) {
  while (!s.empty()) {
    auto [rune, len] = base::DecodeRune(s);
    s.remove_prefix(len);
    if (len > 1) {
      // Multi-byte runes may stand between backquotes, except the byte order mark, which is
      // invisible.
      if (rune == 0xFEFF) return false;
      continue;
    }
    if (rune < 0) return false;
    if ((rune < ' ' && rune != '\t') || rune == '`' || rune == 0x7F) return false;
  }
  return true;
}

/// Go's limit on widths and precisions.
bool tooLarge(int64_t x) { return x > 1000000 || x < -1000000; }

/// The state of one verb: Go's fmt flags.
struct Flags {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  // DoPrintf moves + here for %+v, and # to sharpV for %#v. Records then print field names, while
  // the integers inside them gain no sign or prefix.
  bool plusV = false;
  bool sharpV = false;
  bool widPresent = false;
  bool precPresent = false;
  int wid = 0;
  int prec = 0;
};

/// Builds the output of one Sprint, Sprintln or Sprintf call.
class Printer {
 public:
  void DoPrint(std::span<const Value> args, bool newline);
  void DoPrintf(std::string_view format, std::span<const Value> args);
  std::string Take() { return std::move(buf_); }

 private:
  void printArg(const Value& arg, int verb);
  void badVerb(const Value& arg, int verb);
  void printBool(const Value& arg, int verb);
  void printInt(const Value& arg, int verb);
  void printString(const Value& arg, int verb);
  void printRecord(const Value& arg, int verb);

  void writePadding(int n);
  void pad(std::string_view s);
  std::string_view truncate(std::string_view s) const;
  void fmtS(std::string_view s) { pad(truncate(s)); }
  void fmtQ(std::string_view s);
  void fmtSx(std::string_view s, std::string_view digits);
  void fmtInteger(uint64_t u, int base, bool isSigned, int verb, std::string_view digits);
  void fmtC(uint64_t c);
  void fmtQc(uint64_t c);
  void fmtUnicode(uint64_t u);

  size_t argNumber(size_t argNum, std::string_view format, size_t& i, size_t numArgs, bool& found);
  bool intFromArg(std::span<const Value> args, size_t& argNum, int& out);
  void writeExtra(std::span<const Value> extra);

  std::string buf_;
  Flags f_;
  // Set as soon as a [ index is met and kept for the rest of the call; it turns off the report of
  // unused operands.
  bool reordered_ = false;
  // Set to true again before each verb. When it is false the verb prints BADINDEX and takes no
  // operand.
  bool goodArgNum_ = true;
};

void Printer::writePadding(int n) {
  // The zero flag works on any text, so %06s of ab gives 0000ab; callers that need blanks clear
  // f_.zero first. A text wider than the width makes n negative and gets no padding.
  if (n > 0) buf_.append(static_cast<size_t>(n), f_.zero ? '0' : ' ');
}

void Printer::pad(std::string_view s) {
  if (!f_.widPresent || f_.wid == 0) {
    buf_ += s;
    return;
  }
  // Widths count runes, not bytes: é is two bytes but one column, so %5s puts four blanks before
  // it.
  int width = f_.wid - runeCount(s);
  if (!f_.minus) {
    writePadding(width);
    buf_ += s;
  } else {
    buf_ += s;
    writePadding(width);
  }
}

std::string_view Printer::truncate(std::string_view s) const {
  if (!f_.precPresent) return s;
  int n = f_.prec;
  size_t i = 0;
  while (i < s.size()) {
    // For %.2s of héllo, n falls to 1 at h, to 0 at é and below zero at l, so the cut comes at
    // byte 3 and never inside a rune.
    if (--n < 0) return s.substr(0, i);
    i += std::max<size_t>(1, base::DecodeRune(s.substr(i)).second);
  }
  return s;
}

void Printer::fmtQ(std::string_view s) {
  // The cut comes before quoting, so the quotes do not count towards the precision: %10.4q of
  // abcdef quotes abcd, which is six columns, and pads with four blanks.
  s = truncate(s);
  if (f_.sharp && canBackquote(s)) {
    pad(fmt::format("`{}`", s));
  } else if (f_.plus) {
    pad(toASCII(base::Quote(s)));
  } else {
    pad(base::Quote(s));
  }
}

void Printer::fmtSx(std::string_view s, std::string_view digits) {
  size_t length = s.size();
  // Here the precision counts input bytes, not runes or hex digits: %.2x of abcdef gives 6162.
  if (f_.precPresent && static_cast<size_t>(f_.prec) < length) length = f_.prec;
  if (length == 0) {
    if (f_.widPresent) writePadding(f_.wid);
    return;
  }
  // The width is worked out ahead because the digits go straight into the buffer. For % #x of hi
  // it is 4, doubled to 8 for a prefix on each byte, plus 1 blank: 0x68 0x69 is 9 columns.
  int width = static_cast<int>(2 * length);
  if (f_.space) {
    if (f_.sharp) width *= 2;
    width += static_cast<int>(length) - 1;
  } else if (f_.sharp) {
    width += 2;
  }
  if (f_.widPresent && f_.wid > width && !f_.minus) writePadding(f_.wid - width);
  if (f_.sharp) (buf_ += '0') += digits[16];
  for (size_t i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      buf_ += ' ';
      if (f_.sharp) (buf_ += '0') += digits[16];
    }
    auto c = static_cast<unsigned char>(s[i]);
    (buf_ += digits[c >> 4]) += digits[c & 0xF];
  }
  if (f_.widPresent && f_.wid > width && f_.minus) writePadding(f_.wid - width);
}

void Printer::fmtInteger(uint64_t u, int base, bool isSigned, int verb, std::string_view digits) {
  bool negative = isSigned && static_cast<int64_t>(u) < 0;
  // Negating the unsigned value gives the right magnitude even for the smallest int64, whose
  // positive counterpart int64 cannot hold.
  if (negative) u = 0 - u;
  int prec = 0;
  if (f_.precPresent) {
    prec = f_.prec;
    if (prec == 0 && u == 0) {  // Precision 0 prints nothing for zero, but pads.
      bool zero = f_.zero;
      f_.zero = false;
      writePadding(f_.wid);
      f_.zero = zero;
      return;
    }
  } else if (f_.zero && f_.widPresent) {
    // Zero-filling is turned into a digit count so that the zeros land after the sign. For %05d of
    // -42 the count drops from 5 to 4, the digits become 0042, and the sign makes it -0042.
    prec = f_.wid;
    if (negative || f_.plus || f_.space) --prec;  // Room for the sign.
  }
  std::string text;  // Built backwards.
  do {
    text += digits[u % base];
    u /= base;
  } while (u > 0);
  while (static_cast<int>(text.size()) < prec) text += '0';
  // Prefixes go in reversed like the digits, so b0 comes out as 0b. Octal adds its 0 only when the
  // leading digit is not already 0: %#o of 8 gives 010.
  if (f_.sharp) {
    if (base == 2) text += "b0";
    if (base == 8 && text.back() != '0') text += '0';
    if (base == 16) (text += digits[16]) += '0';
  }
  if (verb == 'O') text += "o0";
  if (negative) {
    text += '-';
  } else if (f_.plus) {
    text += '+';
  } else if (f_.space) {
    text += ' ';
  }
  std::reverse(text.begin(), text.end());
  // Needed zeros are already among the digits, so pad must fill with blanks: %08.3d of 7 is five
  // blanks and 007. The flag is restored because later fields of a record use it too.
  bool zero = f_.zero;
  f_.zero = false;
  pad(text);
  f_.zero = zero;
}

// Negative integers arrive as huge unsigned values, so one comparison catches both ends: -1 and
// 0x110000 both become U+FFFD.
int toRune(uint64_t c) { return c > base::kMaxRune ? base::kRuneError : static_cast<int>(c); }

void Printer::fmtC(uint64_t c) { pad(base::EncodeRune(toRune(c))); }

void Printer::fmtQc(uint64_t c) {
  int r = toRune(c);
  // Surrogates are not characters and have no valid UTF-8 form, so they are quoted as U+FFFD.
  if (r >= 0xD800 && r <= 0xDFFF) r = base::kRuneError;
  pad(f_.plus ? toASCII(quoteRune(r)) : quoteRune(r));
}

void Printer::fmtUnicode(uint64_t u) {
  // At least four digits are shown, so 10 gives U+000A; only a precision above 4 asks for more.
  int prec = f_.precPresent && f_.prec > 4 ? f_.prec : 4;
  std::string hex = fmt::format("{:X}", u);
  std::string text = "U+";
  if (static_cast<int>(hex.size()) < prec) text.append(prec - hex.size(), '0');
  text += hex;
  // The range check must come before the cast, since int cannot hold every u. IsPrint then leaves
  // U+000A bare, while x gives U+0078 'x'.
  if (f_.sharp && u <= base::kMaxRune && base::IsPrint(static_cast<int>(u))) {
    text += fmt::format(" '{}'", base::EncodeRune(static_cast<int>(u)));
  }
  bool zero = f_.zero;
  f_.zero = false;
  pad(text);
  f_.zero = zero;
}

void Printer::badVerb(const Value& arg, int verb) {
  buf_ += "%!";
  buf_ += base::EncodeRune(verb);
  buf_ += '(';
  if (arg.isNil()) {
    buf_ += "<nil>";
  } else {
    buf_ += arg.TypeName();
    buf_ += '=';
    // Every kind accepts v, so this cannot lead back to badVerb. The width still applies inside
    // the marker: %5d of hi gives %!d(string=   hi).
    printArg(arg, 'v');
  }
  buf_ += ')';
}

void Printer::printBool(const Value& arg, int verb) {
  if (verb == 't' || verb == 'v') {
    pad(arg.boolValue() ? "true" : "false");
  } else {
    badVerb(arg, verb);
  }
}

void Printer::printInt(const Value& arg, int verb) {
  auto u = static_cast<uint64_t>(arg.intValue());
  switch (verb) {
    case 'v':
    case 'd': fmtInteger(u, 10, true, verb, kLowerDigits); break;
    case 'b': fmtInteger(u, 2, true, verb, kLowerDigits); break;
    case 'o':
    case 'O': fmtInteger(u, 8, true, verb, kLowerDigits); break;
    case 'x': fmtInteger(u, 16, true, verb, kLowerDigits); break;
    case 'X': fmtInteger(u, 16, true, verb, kUpperDigits); break;
    case 'c': fmtC(u); break;
    case 'q': fmtQc(u); break;
    case 'U': fmtUnicode(u); break;
    default: badVerb(arg, verb);
  }
}

void Printer::printString(const Value& arg, int verb) {
  const std::string& s = arg.stringValue();
  switch (verb) {
    case 'v':
      if (f_.sharpV) {
        // The # now sits in sharpV and sharp is false, so fmtQ writes double quotes here, not
        // backquotes.
        fmtQ(s);
      } else {
        fmtS(s);
      }
      break;
    case 's': fmtS(s); break;
    case 'x': fmtSx(s, kLowerDigits); break;
    case 'X': fmtSx(s, kUpperDigits); break;
    case 'q': fmtQ(s); break;
    default: badVerb(arg, verb);
  }
}

void Printer::printRecord(const Value& arg, int verb) {
  const Value::Record& record = arg.record();
  if (f_.sharpV) buf_ += record.typeName;
  buf_ += '{';
  for (size_t i = 0; i < record.fields.size(); ++i) {
    if (i > 0) buf_ += f_.sharpV ? ", " : " ";
    const auto& [name, field] = record.fields[i];
    if (f_.plusV || f_.sharpV) (buf_ += name) += ':';
    if (field.isNil()) {  // A field holding nil prints as a nil interface.
      // Written straight to the buffer, so a nil field gets no width and no mismatch marker, even
      // under %d.
      buf_ += f_.sharpV ? "interface {}(nil)" : "<nil>";
    } else {
      // Each field is judged by itself under the record's verb and flags: %d marks a string field
      // as wrong but prints 7 as usual, and %4v pads every field that is not nil rather than the
      // whole record.
      printArg(field, verb);
    }
  }
  buf_ += '}';
}

void Printer::printArg(const Value& arg, int verb) {
  // Nil must be settled first: the printers below read a value of their own kind, and the kNil
  // case is there only to complete the switch.
  if (arg.isNil()) {
    if (verb == 'T' || verb == 'v') {
      pad("<nil>");
    } else {
      badVerb(arg, verb);
    }
    return;
  }
  if (verb == 'T') {
    fmtS(arg.TypeName());
    return;
  }
  if (verb == 'p') {  // No value here is a pointer.
    badVerb(arg, verb);
    return;
  }
  switch (arg.kind()) {
    case Value::Kind::kBool: printBool(arg, verb); break;
    case Value::Kind::kInt: printInt(arg, verb); break;
    case Value::Kind::kString: printString(arg, verb); break;
    case Value::Kind::kRecord: printRecord(arg, verb); break;
    case Value::Kind::kNil: break;
  }
}

void Printer::DoPrint(std::span<const Value> args, bool newline) {
  bool prevString = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool isString = args[i].kind() == Value::Kind::kString;
    // Without newline, a string on either side drops the blank: a and 1 give a1, while 1 and 2
    // give 1 2.
    if (i > 0 && (newline || (!isString && !prevString))) buf_ += ' ';
    printArg(args[i], 'v');
    prevString = isString;
  }
  if (newline) buf_ += '\n';
}

/// Go's parsenum: a decimal number at format[i..end), or none.
bool parseNum(std::string_view format, size_t& i, int& num) {
  bool isNum = false;
  num = 0;
  for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
    // Tested before a digit is added, so num cannot exceed 10000009 and int does not overflow.
    // Moving i to the end makes DoPrintf find no verb: %99999999d prints NOVERB.
    if (tooLarge(num)) {  // A crazy long number: give up on the rest.
      i = format.size();
      num = 0;
      return false;
    }
    num = num * 10 + (format[i] - '0');
    isNum = true;
  }
  return isNum;
}

size_t Printer::argNumber(size_t argNum, std::string_view format, size_t& i, size_t numArgs,
                          bool& found) {
  found = false;
  if (i >= format.size() || format[i] != '[') return argNum;
  reordered_ = true;
  std::string_view rest = format.substr(i);
  size_t close = rest.find(']');
  if (rest.size() < 3 || close == std::string_view::npos) {
    // Without a usable bracket pair only the [ is skipped, and the text after it is still read as
    // the rest of the verb.
    ++i;
    goodArgNum_ = false;
    return argNum;
  }
  size_t j = 1;
  int index = 0;
  // The number must fill the brackets exactly. For [2] j starts at 1, stops at the bracket at 2,
  // and the result is position 1, since indexes count from 1; [x] reads no digit and is refused.
  bool ok = parseNum(rest.substr(0, close), j, index) && j == close;
  i += close + 1;
  found = ok;
  if (ok && index >= 1 && static_cast<size_t>(index) <= numArgs) return index - 1;
  goodArgNum_ = false;
  return argNum;
}

bool Printer::intFromArg(std::span<const Value> args, size_t& argNum, int& out) {
  out = 0;
  if (argNum >= args.size()) return false;
  // The operand is used up even when it is no integer or too large, so the verb goes on to the
  // next one.
  const Value& arg = args[argNum++];
  if (arg.kind() != Value::Kind::kInt || tooLarge(arg.intValue())) return false;
  out = static_cast<int>(arg.intValue());
  return true;
}

void Printer::writeExtra(std::span<const Value> extra) {
  // Drops the last verb's flags, so its width or sign does not reach the leftover operands.
  f_ = Flags();
  buf_ += "%!(EXTRA ";
  for (size_t i = 0; i < extra.size(); ++i) {
    if (i > 0) buf_ += ", ";
    if (extra[i].isNil()) {
      buf_ += "<nil>";
    } else {
      (buf_ += extra[i].TypeName()) += '=';
      printArg(extra[i], 'v');
    }
  }
  buf_ += ')';
}

void Printer::DoPrintf(std::string_view format, std::span<const Value> args) {
  const size_t end = format.size();
  size_t argNum = 0;
  bool afterIndex = false;
  reordered_ = false;
  for (size_t i = 0; i < end;) {
    goodArgNum_ = true;
    size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) percent = end;
    buf_ += format.substr(i, percent - i);
    if (percent >= end) break;
    i = percent + 1;

    f_ = Flags();
    bool simple = false;
    for (; i < end && !simple; ++i) {
      char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        f_.zero = !f_.minus;  // Only pad with zeros on the left.
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
        f_.zero = false;
      } else if (c == ' ') {
        f_.space = true;
      } else if (c >= 'a' && c <= 'z' && argNum < args.size()) {
        simple = true;  // The common case: flags and a lower-case verb.
        if (c == 'v') {
          f_.sharpV = std::exchange(f_.sharp, false);
          f_.plusV = std::exchange(f_.plus, false);
        }
        printArg(args[argNum++], c);
      } else {
        break;
      }
    }
    // The loop's own ++i has already stepped past the verb.
    if (simple) continue;

    // An index may stand before the width, the precision or the verb, so argNumber is tried at
    // each place. afterIndex tells that the index just read has not yet been used by a *.
    argNum = argNumber(argNum, format, i, args.size(), afterIndex);
    if (i < end && format[i] == '*') {
      ++i;
      f_.widPresent = intFromArg(args, argNum, f_.wid);
      if (!f_.widPresent) buf_ += "%!(BADWIDTH)";
      // A negative * width means left alignment: -3 and 9 print 9 followed by two blanks.
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      afterIndex = false;
    } else {
      f_.widPresent = parseNum(format, i, f_.wid);
      if (afterIndex && f_.widPresent) goodArgNum_ = false;  // "%[3]2d"
    }

    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (afterIndex) goodArgNum_ = false;  // "%[3].2d"
      argNum = argNumber(argNum, format, i, args.size(), afterIndex);
      if (i < end && format[i] == '*') {
        ++i;
        f_.precPresent = intFromArg(args, argNum, f_.prec);
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.precPresent = false;
        }
        if (!f_.precPresent) buf_ += "%!(BADPREC)";
        afterIndex = false;
      } else {
        // A dot with no number after it means precision 0, so the result of parseNum is not
        // needed.
        parseNum(format, i, f_.prec);
        f_.precPresent = true;
      }
    }

    if (!afterIndex) argNum = argNumber(argNum, format, i, args.size(), afterIndex);
    if (i >= end) {
      buf_ += "%!(NOVERB)";
      break;
    }

    int verb = static_cast<unsigned char>(format[i]);
    size_t size = 1;
    if (verb >= 0x80) {
      auto [rune, len] = base::DecodeRune(format.substr(i));
      verb = rune < 0 ? base::kRuneError : rune;
      size = len;
    }
    i += size;

    if (verb == '%') {
      buf_ += '%';  // Takes no operand and ignores width and precision.
    } else if (!goodArgNum_) {
      buf_ += fmt::format("%!{}(BADINDEX)", base::EncodeRune(verb));
    } else if (argNum >= args.size()) {
      buf_ += fmt::format("%!{}(MISSING)", base::EncodeRune(verb));
    } else {
      if (verb == 'v') {
        f_.sharpV = std::exchange(f_.sharp, false);
        f_.plusV = std::exchange(f_.plus, false);
      }
      printArg(args[argNum++], verb);
    }
  }
  // Once an index was used, argNum no longer tells which operands were read, so leftovers are
  // reported only for formats that took them in order.
  if (!reordered_ && argNum < args.size()) writeExtra(args.subspan(argNum));
}

}  // namespace

std::string Sprint(std::span<const Value> args) {
  Printer p;
  p.DoPrint(args, false);
  return p.Take();
}

std::string Sprintln(std::span<const Value> args) {
  Printer p;
  p.DoPrint(args, true);
  return p.Take();
}

std::string Sprintf(std::string_view format, std::span<const Value> args) {
  Printer p;
  p.DoPrintf(format, args);
  return p.Take();
}

}  // namespace verdaline::tmpl::gofmt
