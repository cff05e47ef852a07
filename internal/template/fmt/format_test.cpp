/*
 * Checks the Go-style printing functions against fixed expected texts. Most tests are tables of
 * rows holding a format, its operands and the wanted output, which one helper runs through
 * Sprintf. Sprint and Sprintln share a single operand list, so their spacing can be compared
 * directly.
 */
#include "internal/template/fmt/format.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace verdaline::tmpl::gofmt {
namespace {

Value S(std::string s) { return Value::String(std::move(s)); }
Value I(int64_t i) { return Value::Int(i); }
Value B(bool b) { return Value::Bool(b); }

// The quote inside Name shows whether a verb escapes its string, and Gone shows how a nil field
// prints: %v leaves a"b as it is, while %#v writes it quoted and escaped.
Value Pair() {
  return Value::MakeRecord("run.pair",
                           {{"Name", S("a\"b")}, {"On", B(true)}, {"N", I(7)}, {"Gone", Value()}});
}

struct Case {
  std::string format;
  std::vector<Value> args;
  std::string want;
};

// EXPECT_EQ lets the loop go on after a mismatch, and the format streamed after it tells which row
// failed.
void ExpectPrintf(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Sprintf(c.format, c.args), c.want) << c.format;
}

TEST(SprintfTest, BasicVerbs) {
  ExpectPrintf({
      {"%s %v %d %t %%", {S("x"), I(-3), I(42), B(false)}, "x -3 42 false %"},
      {"%q|%q|%q",
       {S("h\u00e9\n\"\\"), S("\x01\xff"), S("")},
       "\"h\u00e9\\n\\\"\\\\\"|\"\\x01\\xff\"|\"\""},
      {"%x|%X|%o|%O|%b|%c|%U",
       {I(255), I(255), I(8), I(8), I(5), I(0x1F600), I(0x1F600)},
       "ff|FF|10|0o10|101|\U0001F600|U+1F600"},
      {"%x|%X|% x|%#x|% #x",
       {S("hi"), S("hi"), S("hi"), S("hi"), S("hi")},
       "6869|6869|68 69|0x6869|0x68 0x69"},
      {"%v|%s|%d|%T", {Value(), Value(), Value(), Value()}, "<nil>|%!s(<nil>)|%!d(<nil>)|<nil>"},
      {"%T %T %T %T", {S(""), I(0), B(true), Pair()}, "string int bool run.pair"},
      {"%p|%p|%p",
       {Pair(), I(1), Value()},
       "%!p(run.pair={a\"b true 7 <nil>})|%!p(int=1)|%!p(<nil>)"},
  });
}

// In %05d of -42 the sign takes one of the five columns and zeros fill the rest, giving -0042. A
// precision turns zero-filling off, so %08.3d of 7 is five blanks and 007.
TEST(SprintfTest, FlagsWidthAndPrecision) {
  ExpectPrintf({
      {"[%5d][%-5d][%05d][%+d][% d][%+05d]",
       {I(42), I(42), I(-42), I(5), I(5), I(5)},
       "[   42][42   ][-0042][+5][ 5][+0005]"},
      {"[%.3d][%5.3d][%-5.3d][%08.3d][%.0d][%5.0d]",
       {I(7), I(7), I(7), I(7), I(0), I(0)},
       "[007][  007][007  ][     007][][     ]"},
      {"[%6.3v][%-6s][%06s][%.2s][%5s]",
       {S("abcdef"), S("ab"), S("ab"), S("h\u00e9llo"), S("\u00e9")},
       "[   abc][ab    ][0000ab][h\u00e9][    \u00e9]"},
      {"[%#o][%#b][%#x][%#X][%x]",
       {I(8), I(5), I(255), I(255), I(-255)},
       "[010][0b101][0xff][0XFF][-ff]"},
      {"[%5t][%-6v]", {B(true), B(false)}, "[ true][false ]"},
      {"[%*d][%-*d][%.*s][%*d]",
       {I(4), I(1), I(4), I(2), I(2), S("abc"), I(-3), I(9)},
       "[   1][2   ][ab][9  ]"},
  });
}

// The # flag picks backquotes only where the text can stand between them, so a`b falls back to
// double quotes.
TEST(SprintfTest, QuotingVariants) {
  ExpectPrintf({
      {"%#q|%#q|%+q",
       {S("ab"), S("a`b"), S("h\u00e9\U0001F600")},
       "`ab`|\"a`b\"|\"h\\u00e9\\U0001f600\""},
      {"%q|%q|%q|%+q", {I('A'), I('\''), I('"'), I(0xe9)}, "'A'|'\\''|'\"'|'\\u00e9'"},
      {"%q|%c|%U|%#U|%#U",
       {I(-1), I(0x110000), I(-1), I(10), I('x')},
       "'\uFFFD'|\uFFFD|U+FFFFFFFFFFFFFFFF|U+000A|U+0078 'x'"},
      // A surrogate is no rune Go prints, though %c shows it as U+FFFD.
      {"%#U|%#U|%#U", {I(0xD800), I(0xDFFF), I('"')}, "U+D800|U+DFFF|U+0022 '\"'"},
      {"%10.4q|%.2x", {S("abcdef"), S("abcdef")}, "    \"abcd\"|6162"},
  });
}

TEST(SprintfTest, RecordsPrintFieldByField) {
  ExpectPrintf({
      {"%v", {Pair()}, "{a\"b true 7 <nil>}"},
      {"%+v", {Pair()}, "{Name:a\"b On:true N:7 Gone:<nil>}"},
      {"%#v", {Pair()}, "run.pair{Name:\"a\\\"b\", On:true, N:7, Gone:interface {}(nil)}"},
      {"%d", {Pair()}, "{%!d(string=a\"b) %!d(bool=true) 7 <nil>}"},
      {"%4v", {Value::MakeRecord("run.p", {{"A", S("x")}, {"B", I(1)}})}, "{   x    1}"},
  });
}

// An operand refused as a * width is still used up: %*d with x and 3 prints the BADWIDTH marker
// and then formats 3.
TEST(SprintfTest, MistakesPrintGoMarkers) {
  ExpectPrintf({
      {"%d|%t|%s", {S("x"), I(1), B(true)}, "%!d(string=x)|%!t(int=1)|%!s(bool=true)"},
      {"%5d", {S("hi")}, "%!d(string=   hi)"},
      {"%d %d", {I(1)}, "1 %!d(MISSING)"},
      {"%d", {I(1), S("x"), Value()}, "1%!(EXTRA string=x, <nil>)"},
      {"%", {}, "%!(NOVERB)"},
      {"%-", {I(1)}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"%z|%!|%\u00e9", {I(3), I(3), I(3)}, "%!z(int=3)|%!!(int=3)|%!\u00e9(int=3)"},
      {"%5%|%-5%", {}, "%|%"},
      {"%*d", {S("x"), I(3)}, "%!(BADWIDTH)3"},
      {"%.*d", {S("x"), I(3)}, "%!(BADPREC)3"},
      {"%99999999d", {I(1)}, "%!(NOVERB)%!(EXTRA int=1)"},
  });
}

// An index also moves the position for what follows, so the plain %d after %[1]q reads the second
// operand, 66.
TEST(SprintfTest, ArgumentIndexes) {
  ExpectPrintf({
      {"%[2]d %[1]d", {I(1), I(2)}, "2 1"},
      {"%[1]d %[1]q %d", {I(65), I(66)}, "65 'A' 66"},
      {"%[3]d|%[0]d|%[x]d", {I(1)}, "%!d(BADINDEX)|%!d(BADINDEX)|%!d(BADINDEX)"},
      {"%[2]*[1]d", {I(7), I(3)}, "  7"},
      {"%[1]", {I(1)}, "%!(NOVERB)"},
      {"%[2]d", {I(1), I(2)}, "2"},  // Reordered: unused arguments are not reported.
  });
}

// In Sprint one string neighbour is enough to drop the blank: b1 and truec are joined, while 1 2
// and the two nils are parted.
TEST(SprintTest, SpacesGoBetweenOperandsThatAreNotStrings) {
  std::vector<Value> args = {S("a"), S("b"), I(1), I(2), B(true), S("c"), Value(), Value()};
  EXPECT_EQ(Sprint(args), "ab1 2 truec<nil> <nil>");
  EXPECT_EQ(Sprintln(args), "a b 1 2 true c <nil> <nil>\n");
  EXPECT_EQ(Sprint({}), "");
  EXPECT_EQ(Sprintln({}), "\n");
}

}  // namespace
}  // namespace verdaline::tmpl::gofmt
