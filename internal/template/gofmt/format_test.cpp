/*
 * Pins down the output of Sprintf, Sprint and Sprintln for strings, integers, booleans, nil and
 * records. The Sprintf tests feed rows of format, operands and wanted text to a shared helper,
 * grouped by verbs, flags, quoting, records, mistakes and argument indexes. The last test calls
 * the two plain printers directly, also with no operands.
 */
#include "internal/template/gofmt/format.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace verdaline::tmpl::gofmt {
namespace {

Value str(std::string s) { return Value::String(std::move(s)); }
Value num(int64_t i) { return Value::Int(i); }
Value boolean(bool b) { return Value::Bool(b); }

// Mixes a string that needs escaping, a bool, an integer and a nil field, so one record shows how
// a verb treats each of them.
Value pair() {
  return Value::MakeRecord("run.pair",
                           {{"Name", str("a\"b")},
                            {"On", boolean(true)},
                            {"N", num(7)},
                            {"Gone", Value()}});
}

struct Case {
  std::string format;
  std::vector<Value> args;
  std::string want;
};

// A failed row does not stop the rows after it, and its format appears in the failure message.
void expectPrintf(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Sprintf(c.format, c.args), c.want) << c.format;
}

// For strings in hex, the blank flag parts the bytes and # adds one 0x in front, but both together
// put 0x before each byte. No kind of value is a pointer, so %p prints a marker even for a record.
TEST(SprintfTest, BasicVerbs) {
  expectPrintf({
      {"%s %v %d %t %%", {str("x"), num(-3), num(42), boolean(false)}, "x -3 42 false %"},
      {"%q|%q|%q",
       {str("h\u00e9\n\"\\"), str("\x01\xff"), str("")},
       "\"h\u00e9\\n\\\"\\\\\"|\"\\x01\\xff\"|\"\""},
      {"%x|%X|%o|%O|%b|%c|%U",
       {num(255), num(255), num(8), num(8), num(5), num(0x1F600), num(0x1F600)},
       "ff|FF|10|0o10|101|\U0001F600|U+1F600"},
      {"%x|%X|% x|%#x|% #x",
       {str("hi"), str("hi"), str("hi"), str("hi"), str("hi")},
       "6869|6869|68 69|0x6869|0x68 0x69"},
      {"%v|%s|%d|%T", {Value(), Value(), Value(), Value()}, "<nil>|%!s(<nil>)|%!d(<nil>)|<nil>"},
      {"%T %T %T %T", {str(""), num(0), boolean(true), pair()}, "string int bool run.pair"},
      {"%p|%p|%p",
       {pair(), num(1), Value()},
       "%!p(run.pair={a\"b true 7 <nil>})|%!p(int=1)|%!p(<nil>)"},
  });
}

// A * takes its number from the operand before the value: 4 and 1 print 1 in four columns, while
// -3 and 9 print 9 aligned left in three. For %.2s the precision counts runes, so é is kept whole.
TEST(SprintfTest, FlagsWidthAndPrecision) {
  expectPrintf({
      {"[%5d][%-5d][%05d][%+d][% d][%+05d]",
       {num(42), num(42), num(-42), num(5), num(5), num(5)},
       "[   42][42   ][-0042][+5][ 5][+0005]"},
      {"[%.3d][%5.3d][%-5.3d][%08.3d][%.0d][%5.0d]",
       {num(7), num(7), num(7), num(7), num(0), num(0)},
       "[007][  007][007  ][     007][][     ]"},
      {"[%6.3v][%-6s][%06s][%.2s][%5s]",
       {str("abcdef"), str("ab"), str("ab"), str("h\u00e9llo"), str("\u00e9")},
       "[   abc][ab    ][0000ab][h\u00e9][    \u00e9]"},
      {"[%#o][%#b][%#x][%#X][%x]",
       {num(8), num(5), num(255), num(255), num(-255)},
       "[010][0b101][0xff][0XFF][-ff]"},
      {"[%5t][%-6v]", {boolean(true), boolean(false)}, "[ true][false ]"},
      {"[%*d][%-*d][%.*s][%*d]",
       {num(4), num(1), num(4), num(2), num(2), str("abc"), num(-3), num(9)},
       "[   1][2   ][ab][9  ]"},
  });
}

// Values outside the Unicode range differ by verb: %q and %c print U+FFFD, but %U shows -1 as an
// unsigned 64-bit number, sixteen Fs.
TEST(SprintfTest, QuotingVariants) {
  expectPrintf({
      {"%#q|%#q|%+q",
       {str("ab"), str("a`b"), str("h\u00e9\U0001F600")},
       "`ab`|\"a`b\"|\"h\\u00e9\\U0001f600\""},
      {"%q|%q|%q|%+q", {num('A'), num('\''), num('"'), num(0xe9)}, "'A'|'\\''|'\"'|'\\u00e9'"},
      {"%q|%c|%U|%#U|%#U",
       {num(-1), num(0x110000), num(-1), num(10), num('x')},
       "'\uFFFD'|\uFFFD|U+FFFFFFFFFFFFFFFF|U+000A|U+0078 'x'"},
      // A surrogate is no rune Go prints, though %c shows it as U+FFFD.
      {"%#U|%#U|%#U", {num(0xD800), num(0xDFFF), num('"')}, "U+D800|U+DFFF|U+0022 '\"'"},
      {"%10.4q|%.2x", {str("abcdef"), str("abcdef")}, "    \"abcd\"|6162"},
  });
}

// The width goes to the fields and not to the braces: %4v pads x and 1 to four columns each. Under
// %d the string and the bool get markers while 7 prints normally.
TEST(SprintfTest, RecordsPrintFieldByField) {
  expectPrintf({
      {"%v", {pair()}, "{a\"b true 7 <nil>}"},
      {"%+v", {pair()}, "{Name:a\"b On:true N:7 Gone:<nil>}"},
      {"%#v", {pair()}, "run.pair{Name:\"a\\\"b\", On:true, N:7, Gone:interface {}(nil)}"},
      {"%d", {pair()}, "{%!d(string=a\"b) %!d(bool=true) 7 <nil>}"},
      {"%4v", {Value::MakeRecord("run.p", {{"A", str("x")}, {"B", num(1)}})}, "{   x    1}"},
  });
}

// The overlong width makes the parser give up and skip the rest of the format, d included. That
// leaves no verb, and the operand nobody took is reported as extra.
TEST(SprintfTest, MistakesPrintGoMarkers) {
  expectPrintf({
      {"%d|%t|%s", {str("x"), num(1), boolean(true)}, "%!d(string=x)|%!t(int=1)|%!s(bool=true)"},
      {"%5d", {str("hi")}, "%!d(string=   hi)"},
      {"%d %d", {num(1)}, "1 %!d(MISSING)"},
      {"%d", {num(1), str("x"), Value()}, "1%!(EXTRA string=x, <nil>)"},
      {"%", {}, "%!(NOVERB)"},
      {"%-", {num(1)}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"%z|%!|%\u00e9", {num(3), num(3), num(3)}, "%!z(int=3)|%!!(int=3)|%!\u00e9(int=3)"},
      {"%5%|%-5%", {}, "%|%"},
      {"%*d", {str("x"), num(3)}, "%!(BADWIDTH)3"},
      {"%.*d", {str("x"), num(3)}, "%!(BADPREC)3"},
      {"%99999999d", {num(1)}, "%!(NOVERB)%!(EXTRA int=1)"},
  });
}

// In %[2]*[1]d the second operand, 3, is the width and the first, 7, the value, giving two blanks
// and 7. Index 3 lies past the single operand, 0 is below the first index, and x is no number.
TEST(SprintfTest, ArgumentIndexes) {
  expectPrintf({
      {"%[2]d %[1]d", {num(1), num(2)}, "2 1"},
      {"%[1]d %[1]q %d", {num(65), num(66)}, "65 'A' 66"},
      {"%[3]d|%[0]d|%[x]d", {num(1)}, "%!d(BADINDEX)|%!d(BADINDEX)|%!d(BADINDEX)"},
      {"%[2]*[1]d", {num(7), num(3)}, "  7"},
      {"%[1]", {num(1)}, "%!(NOVERB)"},
      {"%[2]d", {num(1), num(2)}, "2"},  // Reordered: unused arguments are not reported.
  });
}

// Sprintln puts a blank between all operands, strings included, and still writes its newline when
// there are none.
TEST(SprintTest, SpacesGoBetweenOperandsThatAreNotStrings) {
  std::vector<Value> args = {str("a"),       str("b"), num(1),  num(2),
                             boolean(true), str("c"), Value(), Value()};
  EXPECT_EQ(Sprint(args), "ab1 2 truec<nil> <nil>");
  EXPECT_EQ(Sprintln(args), "a b 1 2 true c <nil> <nil>\n");
  EXPECT_EQ(Sprint({}), "");
  EXPECT_EQ(Sprintln({}), "\n");
}

}  // namespace
}  // namespace verdaline::tmpl::gofmt
