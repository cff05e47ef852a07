/*
 * Checks the lexer by running whole templates through it and comparing what comes back. Most cases
 * are rows of a table, each holding a template and the items it should give; expectLex() feeds a
 * row to lexAll(), which collects items until EOF and also checks that an error is followed by
 * EOF. Those rows compare kinds and texts only, so offsets, line numbers and the printed form of
 * an item have tests of their own. Rows share ready-made items for the delimiters and a single
 * blank.
 */
#include "internal/template/parse/lex.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace verdaline::tmpl::parse {
namespace {

/// An item as a case expects it: its kind and its text.
struct Want {
  ItemType type;
  std::string val;
  // Compares kind and text; comparing two vectors of Want, as expectLex() does, relies on it.
  bool operator==(const Want&) const = default;
};

// Lets a failed comparison print readable items. The kind shows as its position in ItemType, so a
// field .x prints as 8:.x.
std::ostream& operator<<(std::ostream& os, const Want& w) {
  return os << static_cast<int>(w.type) << ":" << w.val;
}

/// Every item of `input` before EOF. Only EOF may follow an error.
std::vector<Want> lexAll(std::string_view input) {
  Lexer lex(input);
  std::vector<Want> items;
  for (Item item = lex.Next(); item.type != ItemType::kEOF; item = lex.Next()) {
    items.push_back({item.type, std::string(item.val)});
    if (item.type == ItemType::kError) {
      // Takes one more item after the error, so a lexer that carried on past its own error fails
      // here.
      EXPECT_EQ(lex.Next().type, ItemType::kEOF) << input;
      break;
    }
    // Stops after 101 items, so a lexer stuck in a loop gives a failed comparison instead of a
    // hanging test.
    if (items.size() > 100) break;  // A lexer that never ends.
  }
  return items;
}

struct LexCase {
  std::string_view name;
  std::string_view input;
  std::vector<Want> items;
};

const Want kL{ItemType::kLeftDelim, "{{"};
const Want kR{ItemType::kRightDelim, "}}"};
const Want kBlank{ItemType::kSpace, " "};
Want text(std::string v) { return {ItemType::kText, std::move(v)}; }
Want err(std::string v) { return {ItemType::kError, std::move(v)}; }

void expectLex(const std::vector<LexCase>& cases) {
  // The row's name labels a failure, and since EXPECT_EQ does not stop the test, the remaining
  // rows still run.
  for (const LexCase& c : cases) EXPECT_EQ(lexAll(c.input), c.items) << c.name;
}

TEST(LexTest, Items) {
  using T = ItemType;
  // Several rows fix where one item ends and the next begins. -7.2i is a kNumber but 1+2i, with
  // two parts, is a kComplex; .x.y.z is three kField items, which the parser joins; .2 is a number
  // while a lone . is kDot; $23 is one variable, but "$x 23" is a variable, a blank and a number.
  // A comment disappears with its delimiters and leaves two separate text items around it.
  expectLex({
      {"empty", "", {}},
      {"spaces", " \t\n", {text(" \t\n")}},
      {"text", "now is the time", {text("now is the time")}},
      {"text with comment", "hello-{{/* this is a comment */}}-world",
       {text("hello-"), text("-world")}},
      {"punctuation", "{{,@% }}",
       {kL, {T::kChar, ","}, {T::kChar, "@"}, {T::kChar, "%"}, kBlank, kR}},
      {"parens", "{{((3))}}",
       {kL, {T::kLeftParen, "("}, {T::kLeftParen, "("}, {T::kNumber, "3"},
        {T::kRightParen, ")"}, {T::kRightParen, ")"}, kR}},
      {"empty action", "{{}}", {kL, kR}},
      {"for", "{{for}}", {kL, {T::kIdentifier, "for"}, kR}},
      {"quote", R"({{"abc \n\t\" "}})", {kL, {T::kString, R"("abc \n\t\" ")"}, kR}},
      {"raw quote", "{{`abc\\n\n`}}", {kL, {T::kRawString, "`abc\\n\n`"}, kR}},
      {"numbers", "{{1 02 0x14 0X14 -7.2i 1e3 1+2i 0o17 0b101 1_000 0x1p-2}}",
       {kL, {T::kNumber, "1"}, kBlank, {T::kNumber, "02"}, kBlank, {T::kNumber, "0x14"},
        kBlank, {T::kNumber, "0X14"}, kBlank, {T::kNumber, "-7.2i"}, kBlank,
        {T::kNumber, "1e3"}, kBlank, {T::kComplex, "1+2i"}, kBlank, {T::kNumber, "0o17"},
        kBlank, {T::kNumber, "0b101"}, kBlank, {T::kNumber, "1_000"}, kBlank,
        {T::kNumber, "0x1p-2"}, kR}},
      {"characters", R"({{'a' '\n' '\''}})",
       {kL, {T::kCharConstant, "'a'"}, kBlank, {T::kCharConstant, R"('\n')"}, kBlank,
        {T::kCharConstant, R"('\'')"}, kR}},
      {"bools", "{{true false}}", {kL, {T::kBool, "true"}, kBlank, {T::kBool, "false"}, kR}},
      {"dot", "{{.}}", {kL, {T::kDot, "."}, kR}},
      {"nil", "{{nil}}", {kL, {T::kNil, "nil"}, kR}},
      {"dots", "{{.x . .2 .x.y.z}}",
       {kL, {T::kField, ".x"}, kBlank, {T::kDot, "."}, kBlank, {T::kNumber, ".2"}, kBlank,
        {T::kField, ".x"}, {T::kField, ".y"}, {T::kField, ".z"}, kR}},
      {"keywords", "{{range if else end with define template block break continue}}",
       {kL, {T::kRange, "range"}, kBlank, {T::kIf, "if"}, kBlank, {T::kElse, "else"}, kBlank,
        {T::kEnd, "end"}, kBlank, {T::kWith, "with"}, kBlank, {T::kDefine, "define"}, kBlank,
        {T::kTemplate, "template"}, kBlank, {T::kBlock, "block"}, kBlank,
        {T::kBreak, "break"}, kBlank, {T::kContinue, "continue"}, kR}},
      {"variables", "{{$c := printf $ $hello $23 $ $var.Field .Method}}",
       {kL, {T::kVariable, "$c"}, kBlank, {T::kDeclare, ":="}, kBlank,
        {T::kIdentifier, "printf"}, kBlank, {T::kVariable, "$"}, kBlank,
        {T::kVariable, "$hello"}, kBlank, {T::kVariable, "$23"}, kBlank, {T::kVariable, "$"},
        kBlank, {T::kVariable, "$var"}, {T::kField, ".Field"}, kBlank, {T::kField, ".Method"},
        kR}},
      {"variable invocation", "{{$x 23}}",
       {kL, {T::kVariable, "$x"}, kBlank, {T::kNumber, "23"}, kR}},
      {"assignment", "{{$x = 1}}",
       {kL, {T::kVariable, "$x"}, kBlank, {T::kAssign, "="}, kBlank, {T::kNumber, "1"}, kR}},
      {"pipeline", "intro {{echo hi 1.2 |noargs|args 1 \"hi\"}} outro",
       {text("intro "), kL, {T::kIdentifier, "echo"}, kBlank, {T::kIdentifier, "hi"}, kBlank,
        {T::kNumber, "1.2"}, kBlank, {T::kPipe, "|"}, {T::kIdentifier, "noargs"},
        {T::kPipe, "|"}, {T::kIdentifier, "args"}, kBlank, {T::kNumber, "1"}, kBlank,
        {T::kString, "\"hi\""}, kR, text(" outro")}},
      {"long pipeline deadlock", "{{|||||}}",
       {kL, {T::kPipe, "|"}, {T::kPipe, "|"}, {T::kPipe, "|"}, {T::kPipe, "|"},
        {T::kPipe, "|"}, kR}},
      {"text with newlines", "a\n{{.x}}\nb", {text("a\n"), kL, {T::kField, ".x"}, kR, text("\nb")}},
  });
}

TEST(LexTest, TrimMarkers) {
  using T = ItemType;
  // Blanks that belong to a trim marker give no kSpace item, and the delimiter's text stays a
  // plain {{ or }}. In "{{3  -}}x" the second blank is part of the marker, so one of the two is
  // left as an item. Without a blank after it the dash is no marker, which keeps {{-3}} a negative
  // number.
  expectLex({
      {"trimming spaces before and after", "hello- {{- 3 -}} -world",
       {text("hello-"), kL, {T::kNumber, "3"}, kR, text("-world")}},
      {"trimming spaces before and after comment", "hello- {{- /* hello */ -}} -world",
       {text("hello-"), text("-world")}},
      {"trimmed newlines", "a \n\t{{- .x -}}\r\n b", {text("a"), kL, {T::kField, ".x"}, kR, text("b")}},
      {"a dash without a blank is a number", "{{-3}}", {kL, {T::kNumber, "-3"}, kR}},
      {"a blank before -}} that trims nothing", "{{3  -}}x",
       {kL, {T::kNumber, "3"}, kBlank, kR, text("x")}},
  });
}

TEST(LexTest, ErrorsEndTheItems) {
  using T = ItemType;
  expectLex({
      {"badchar", "#{{\x01}}", {text("#"), kL, err("unrecognized character in action: U+0001")}},
      {"unclosed action", "{{", {kL, err("unclosed action")}},
      {"EOF in action", "{{range", {kL, {T::kRange, "range"}, err("unclosed action")}},
      {"unclosed quote", "{{\"\n\"}}", {kL, err("unterminated quoted string")}},
      {"unclosed raw quote", "{{`xx}}", {kL, err("unterminated raw quoted string")}},
      {"unclosed char constant", "{{'\n}}", {kL, err("unterminated character constant")}},
      {"bad number", "{{3k}}", {kL, err("bad number syntax: \"3k\"")}},
      {"bad complex", "{{1+2}}", {kL, err("bad number syntax: \"1+2\"")}},
      {"unclosed paren", "{{(3}}", {kL, {T::kLeftParen, "("}, {T::kNumber, "3"}, err("unclosed left paren")}},
      {"colon without equals", "{{:}}", {kL, err("expected :=")}},
      {"bad character after a field", "{{.x#}}", {kL, err("bad character U+0023 '#'")}},
      {"non-ASCII name", "{{.caf\xc3\xa9}}", {kL, err("bad character U+00E9 '\xc3\xa9'")}},
      {"invalid UTF-8 in an action", "{{\xff}}", {kL, err("unrecognized character in action: U+FFFD '\xef\xbf\xbd'")}},
      {"unclosed comment", "hello-{{/*/}}-world", {text("hello-"), err("unclosed comment")}},
      {"text after comment", "hello-{{/* hello */ x}}-world",
       {text("hello-"), err("comment ends before closing delimiter")}},
  });
}

TEST(LexTest, ItemsKnowTheirLineAndOffset) {
  Lexer lex("a\nb{{.x\n}}\n{{/*\n*/}}{{.y}}");
  struct Place {
    ItemType type;
    size_t pos;
    int line;
  } want[] = {
      {ItemType::kText, 0, 1},       {ItemType::kLeftDelim, 3, 2}, {ItemType::kField, 5, 2},
      {ItemType::kSpace, 7, 2},      {ItemType::kRightDelim, 8, 3}, {ItemType::kText, 10, 3},
      {ItemType::kLeftDelim, 20, 5}, {ItemType::kField, 22, 5},    {ItemType::kRightDelim, 24, 5},
      {ItemType::kEOF, 26, 5},
  };
  // The last place is EOF at 26, the length of the template.
  for (const Place& w : want) {
    Item got = lex.Next();
    EXPECT_EQ(got.type, w.type) << w.pos;
    EXPECT_EQ(got.pos, w.pos) << static_cast<int>(w.type);
    EXPECT_EQ(got.line, w.line) << w.pos;
  }
}

TEST(LexTest, ItemsPrintAsGoShowsThem) {
  // The rows cover each printed form: EOF, a bare error message, a keyword in angle brackets and
  // quoted text. Ten bytes print whole, while an eleventh makes the text long: it is cut to ten
  // runes and gets "..." after the closing quote. Newlines are counted before escaping, so ten of
  // them print as twenty characters.
  struct Case {
    Item item;
    std::string_view want;
  } cases[] = {
      {{ItemType::kEOF, 0, "", 1}, "EOF"},
      {{ItemType::kError, 0, "unclosed action", 1}, "unclosed action"},
      {{ItemType::kIf, 0, "if", 1}, "<if>"},
      {{ItemType::kField, 0, ".Name", 1}, R"(".Name")"},
      {{ItemType::kText, 0, "0123456789", 1}, R"("0123456789")"},
      {{ItemType::kText, 0, "0123456789a", 1}, R"("0123456789"...)"},
      // Over ten bytes is long, though ten runes hold it all, as in Go.
      {{ItemType::kText, 0, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 1},
       "\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\"..."},
      {{ItemType::kText, 0, "\n\n\n\n\n\n\n\n\n\n\n", 1}, R"("\n\n\n\n\n\n\n\n\n\n"...)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.item.String(), c.want) << c.want;
}

}  // namespace
}  // namespace verdaline::tmpl::parse
