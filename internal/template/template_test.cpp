#include "internal/template/template.h"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/template/parse/parse.h"

namespace verdaline::tmpl {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

Value kubeValues(bool skipTLS = false, std::string ns = "", std::optional<std::string> eksCluster = {},
                 std::string cloudLogin = "", std::string cloudSource = "") {
  std::vector<std::pair<std::string, Value>> fields = {
      {"SkipTLSVerify", Value::Bool(skipTLS)},
      {"Certificate", Value::String("LS0tQ0E=")},
      {"APIServer", Value::String("https://10.0.0.1:6443")},
      {"Namespace", Value::String(std::move(ns))},
      {"ServiceAccount", Value::String("helm")},
      {"Token", Value::String("t0k3n")},
  };
  // The shipped template reads these too; other tests print the record without them.
  if (eksCluster) {
    fields.insert(fields.end(), {{"EKSCluster", Value::String(std::move(*eksCluster))},
                                 {"AWSRegion", Value::String("eu-west-1")},
                                 {"CredentialHelper", Value::String("/usr/local/bin/verdaline")},
                                 {"CloudLogin", Value::String(std::move(cloudLogin))},
                                 {"CloudSource", Value::String(std::move(cloudSource))}});
  }
  return Value::MakeRecord("run.kubeValues", std::move(fields));
}

struct Rendered {
  std::string out;
  base::Status status;
};

// Parses and renders in one step. A parse failure comes back as the status with empty output, so a
// caller cannot tell from the status alone which stage failed.
Rendered render(std::string_view text, const Value& data = kubeValues()) {
  base::Result<Template> t = Template::Parse("config.tpl", text);
  if (!t.ok()) return {"", t.status()};
  base::StringOutput out;
  base::Status status = t->Execute(out, data);
  // The output is returned even when Execute failed, which lets a test look at what was written
  // before the failure.
  return {out.str(), status};
}

std::string parseError(std::string_view text) {
  base::Result<Template> t = Template::Parse("config.tpl", text);
  // The placeholder differs from any expected message, so a template that parses by mistake fails
  // the comparison and shows why.
  return t.ok() ? "(parsed)" : t.status().message();
}

struct Case {
  std::string text;
  std::string want;
};

// The same record serves the whole table; a test that needs other values calls this again with
// another record.
void expectRenders(const std::vector<Case>& cases, const Value& data = kubeValues()) {
  for (const Case& c : cases) {
    Rendered r = render(c.text, data);
    EXPECT_TRUE(r.status.ok()) << c.text << "\n" << r.status.message();
    EXPECT_EQ(r.out, c.want) << c.text;
  }
}

void expectParseErrors(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(parseError(c.text), c.want) << c.text;
}

/// How much of a failure's message a case gives.
enum class Match { kWhole, kPart };

// Renders with the default record. kWhole pins the entire message, position included; kPart looks
// for a fragment, for cases where the prefix adds nothing.
void expectRenderErrors(const std::vector<Case>& cases, Match match = Match::kWhole) {
  for (const Case& c : cases) {
    std::string got = render(c.text).status.message();
    if (match == Match::kWhole) {
      EXPECT_EQ(got, c.want) << c.text;
    } else {
      EXPECT_THAT(got, HasSubstr(c.want)) << c.text;
    }
  }
}

// Without an opening {{ nothing is an action, so stray closers, percent signs and invalid UTF-8
// must pass through unchanged.
TEST(TemplateTest, TextWithoutActionsIsCopiedByteForByte) {
  // The s suffix on the NUL case keeps its length. A plain literal would be cut at the first NUL
  // when converted to std::string.
  const std::string texts[] = {
      "",
      "no trailing newline",
      "crlf\r\nline\r\n",
      "nul\0byte\0"s,
      "invalid \xff\xfe utf-8 \xc3",
      "single { braces } and }} closers",
      "%d %s %% are not formats",
      " \t\n\n  ",
  };
  for (const std::string& text : texts) {
    Rendered r = render(text);
    EXPECT_TRUE(r.status.ok()) << r.status.message();
    EXPECT_EQ(r.out, text);
  }
}

// Here the text is split around an action, so a NUL, an invalid byte or a CR must survive next to
// the delimiters too.
TEST(TemplateTest, TextBetweenActionsIsCopiedByteForByte) {
  expectRenders({
      {"\xff\0{{.Token}}\r\n"s, "\xff\0t0k3n\r\n"s},
      {"a {{.Token}} b\r\n", "a t0k3n b\r\n"},
  });
}

// Newlines count as blanks inside an action. The last case pipes the five-byte Token to len across
// a line break and gives 5.
TEST(TemplateTest, ActionsAllowBlanksAndNewlinesInside) {
  expectRenders({
      {"{{.APIServer}}", "https://10.0.0.1:6443"},
      {"{{ .APIServer }}", "https://10.0.0.1:6443"},
      {"{{\t.APIServer\n}}", "https://10.0.0.1:6443"},
      {"{{ .Token\n| len }}", "5"},
  });
}

// A marker removes the whole run of blanks on its side, newlines included, and leaves the other
// side alone: with only a left marker, "a \r\n\t" loses its blanks but the blank before b stays.
TEST(TemplateTest, TrimMarkersStripAdjacentWhitespace) {
  expectRenders({
      {"a  {{- .Token -}}  b", "at0k3nb"},
      {"a \r\n\t{{- .Token }} b", "at0k3n b"},
      {"a {{ .Token -}} \r\n\t b", "a t0k3nb"},
      {"{{3 -}}\n\n{{- 4}}", "34"},
      {"x\n{{- /* comment */ -}}\ny", "xy"},
      // Only space, tab, CR and LF are trimmed.
      {"a\v\f\u00a0{{- 1}}", "a\v\f\u00a01"},
      // Trimming stops at the neighbouring action.
      {"{{1}} {{- 2 -}} {{3}}", "123"},
  });
}

// A dash trims only when a blank separates it from what follows. {{-3}} is therefore the number -3
// and the text before it keeps its blank, while {{- -3 -}} has two markers around a negative
// number.
TEST(TemplateTest, DashWithoutBlankIsPartOfANumber) {
  expectRenders({
      {"x {{-3}}", "x -3"},
      {"{{3 -}} x", "3x"},
      {"{{- -3 -}}", "-3"},
  });
  // With no blank next to it, the dash is read as part of the token it touches, so each message
  // speaks of a number or a character and not of trimming.
  expectParseErrors({
      {"{{-}}", "template: config.tpl:1: illegal number syntax: \"-\""},
      {"{{3-}}", "template: config.tpl:1: bad number syntax: \"3-\""},
      {"{{.Token-}}", "template: config.tpl:1: bad character U+002D '-'"},
  });
}

// A comment runs to its closing mark whatever it holds, so the {{.Missing}} inside one is never
// evaluated. Newlines in it are dropped from the output as well.
TEST(TemplateTest, CommentsRenderNothing) {
  expectRenders({
      {"a{{/* c */}}b", "ab"},
      {"a {{- /* c */ -}} b", "ab"},
      {"a {{/* c */ -}} b", "a b"},
      {"{{/* line 1\nline 2 */}}x", "x"},
      {"{{/* {{.Missing}} */}}", ""},
  });
  expectParseErrors({
      {"{{/* c */ .Token}}", "template: config.tpl:1: comment ends before closing delimiter"},
      {"{{/* c */-}}", "template: config.tpl:1: comment ends before closing delimiter"},
      {"{{/* c", "template: config.tpl:1: unclosed comment"},
      {"{{ /* c */ }}", "template: config.tpl:1: unexpected \"/\" in command"},
  });
}

// Strings are written as they are, with no HTML escaping and no reading of % or backslash. A
// record prints as its values in braces with a blank between them, and nested records do the same.
TEST(TemplateTest, FieldsPrintAsHeld) {
  Value data = Value::MakeRecord(
      "run.values", {
                        {"Raw", Value::String("<a href=\"x\">&'%d\\n")},
                        {"On", Value::Bool(true)},
                        {"Off", Value::Bool(false)},
                        {"Count", Value::Int(-42)},
                        {"Inner", Value::MakeRecord("run.inner", {{"Name", Value::String("n")}})},
                    });
  expectRenders(
      {
          {"{{.Raw}}", "<a href=\"x\">&'%d\\n"},
          {"{{.On}} {{.Off}} {{.Count}}", "true false -42"},
          {"{{.Inner.Name}} {{$.Inner.Name}}", "n n"},
          {"{{.Inner}}", "{n}"},
          {"{{.}}", "{<a href=\"x\">&'%d\\n true false -42 {n}}"},
      },
      data);
}

// The two blanks in the printed record surround the empty Namespace. Inside with, dot is the Token
// string, but $ still refers to the data given to Execute, which is how ServiceAccount stays
// reachable.
TEST(TemplateTest, DotAndDollarRefer) {
  expectRenders({
      {"{{.}}", "{false LS0tQ0E= https://10.0.0.1:6443  helm t0k3n}"},
      {"{{$}}", "{false LS0tQ0E= https://10.0.0.1:6443  helm t0k3n}"},
      {"{{$.Token}}", "t0k3n"},
      {"{{with .Token}}{{.}} {{$.ServiceAccount}}{{end}}", "t0k3n helm"},
  });
}

TEST(TemplateTest, FieldNamesAreCaseSensitive) {
  expectRenderErrors({
      {"{{.token}}",
       "template: config.tpl:1:2: executing \"config.tpl\" at <.token>: "
       "can't evaluate field token in type run.kubeValues"},
  });
}

// The first call makes both conditions true and expects "skip", which shows that the order of the
// conditions decides. The other two calls make the earlier conditions false in turn.
TEST(TemplateTest, IfElseChainsPickTheFirstNonEmptyBranch) {
  const std::string chain =
      "{{if .SkipTLSVerify}}skip{{else if .Namespace}}ns={{.Namespace}}{{else}}none{{end}}";
  expectRenders({{chain, "skip"}}, kubeValues(true, "prod"));
  expectRenders({{chain, "ns=prod"}}, kubeValues(false, "prod"));
  expectRenders({{chain, "none"}}, kubeValues(false, ""));
}

// False, zero, the empty string and nil count as empty. A string is judged by its length alone, so
// "0" and `false` are true, and so is a negative number. The record is true here as well.
TEST(TemplateTest, TruthFollowsGo) {
  expectRenders({
      {"{{if false}}T{{else}}F{{end}}", "F"},
      {"{{if 0}}T{{else}}F{{end}}", "F"},
      {"{{if \"\"}}T{{else}}F{{end}}", "F"},
      {"{{if not nil}}F{{end}}", "F"},
      {"{{if .}}T{{end}}", "T"},
      {"{{if -1}}T{{end}}", "T"},
      {"{{if \"0\"}}T{{end}}", "T"},
      {"{{if `false`}}T{{end}}", "T"},
  });
}

// The else branch keeps the outer dot, so {{.Token}} works there after an empty Namespace. An
// else-with binds dot to its own value, and after {{end}} the outer dot is back.
TEST(TemplateTest, WithRebindsDotOnlyInItsBody) {
  expectRenders({
      {"{{with .Token}}[{{.}}]{{end}}", "[t0k3n]"},
      {"{{with .Namespace}}[{{.}}]{{else}}{{.Token}}{{end}}", "t0k3n"},
      {"{{with .Namespace}}a{{else with .ServiceAccount}}{{.}}{{end}}", "helm"},
      {"{{with $x := .Token}}{{$x}}{{.}}{{end}}", "t0k3nt0k3n"},
      {"{{with .Token}}{{end}}{{.ServiceAccount}}", "helm"},
  });
}

// The templates' escapes are doubled because the C++ literal consumes one level. Character
// constants are integers, so 'a' prints 97. A leading 0 or 0o means octal, so 017 is 15, and raw
// strings drop carriage returns. The last integer is the smallest that fits in 64 bits.
TEST(TemplateTest, ConstantsUseGoSyntax) {
  expectRenders({
      {"{{\"a\\tb\\n\\\\\\\"\"}}", "a\tb\n\\\""},
      {"{{\"\\x41\\101\\u00e9\\U0001F600\\a\\v\"}}", "AA\u00e9\U0001F600\a\v"},
      {"{{\"\\xff\"}}", "\xff"},
      {"{{`raw \\n {{ \"`}}", "raw \\n {{ \""},
      {"{{`a\r\nb`}}", "a\nb"},
      {"{{'a'}} {{'\\n'}} {{'\\''}}", "97 10 39"},
      {"{{true}} {{false}}", "true false"},
      {"{{0x1F}} {{0X1f}} {{0o17}} {{017}} {{0b101}} {{1_000}} {{0x_1F}}", "31 31 15 15 5 1000 31"},
      {"{{-3}} {{+5}} {{-0x10}} {{0}} {{-9223372036854775808}}", "-3 5 -16 0 -9223372036854775808"},
      {"{{print nil}}", "<nil>"},
  });
}

TEST(TemplateTest, BadConstantsFailToParse) {
  expectParseErrors({
      {"{{\"a\\qb\"}}", "template: config.tpl:1: invalid syntax: bad escape \\q"},
      {"{{\"\\x4\"}}", "template: config.tpl:1: invalid syntax: bad escape \\x"},
      {"{{\"\\ud800\"}}", "template: config.tpl:1: invalid syntax: bad escape \\u"},
      {"{{\"\\400\"}}", "template: config.tpl:1: invalid syntax: bad escape \\4"},
      {"{{\"\\'\"}}", "template: config.tpl:1: invalid syntax: bad escape \\'"},
      {"{{\"abc}}", "template: config.tpl:1: unterminated quoted string"},
      {"{{`abc}}", "template: config.tpl:1: unterminated raw quoted string"},
      {"{{'ab'}}", "template: config.tpl:1: malformed character constant: 'ab'"},
      {"{{1__0}}", "template: config.tpl:1: illegal number syntax: \"1__0\""},
      {"{{0x}}", "template: config.tpl:1: illegal number syntax: \"0x\""},
      {"{{08}}", "template: config.tpl:1: integer overflow: \"08\""},
      {"{{9223372036854775808}}",
       "template: config.tpl:1: integer overflow: \"9223372036854775808\""},
      {"{{1x}}", "template: config.tpl:1: bad number syntax: \"1x\""},
      {"{{1.5}}", "template: config.tpl:1: floating-point number \"1.5\" not supported"},
      {"{{1+2i}}", "template: config.tpl:1: complex number \"1+2i\" not supported"},
  });
}

// nil may be passed to a function but cannot stand as a command of its own. In the last rendering
// case Token arrives after nil, and or skips the nil and returns it.
TEST(TemplateTest, NilIsOnlyAnArgument) {
  expectRenders({
      {"{{print nil 1}}", "<nil> 1"},
      {"{{not nil}} {{eq nil nil}} {{eq nil 1}}", "true true false"},
      {"{{.Token | or nil}}", "t0k3n"},
  });
  expectRenderErrors({
      {"{{nil}}", "config.tpl:1:2: executing \"config.tpl\" at <nil>: nil is not a command"},
      {"{{if nil}}{{end}}", "nil is not a command"},
      {"{{printf nil}}", "at <nil>: cannot assign nil to string"},
  }, Match::kPart);
}

// The piped value goes after the written arguments, so "a" | print "b" prints "ba". In {{print
// (len .Token) (print 1 2)}} the inner result is the string "1 2"; print puts no blank next to a
// string, which gives "51 2".
TEST(TemplateTest, PipelinesPassTheValueAsLastArgument) {
  expectRenders({
      {"{{.Token | printf \"%s-%s\" \"x\"}}", "x-t0k3n"},
      {"{{\"a\" | print \"b\"}}", "ba"},
      {"{{.Token | len | printf \"%03d\"}}", "005"},
      {"{{.Token | eq \"t0k3n\"}}", "true"},
      {"{{if (eq .Token \"t0k3n\")}}yes{{end}}", "yes"},
      {"{{print (len .Token) (print 1 2)}}", "51 2"},
      {"{{.Token |}}", "t0k3n"},  // Go accepts a trailing bar.
  });
}

// = changes the variable already in scope, even from inside an if, while := makes a new one that
// ends with its block. That is why the two similar cases print 2 and 1. A variable declared in an
// if's condition is visible in the else branch too.
TEST(TemplateTest, VariablesLiveUntilTheEndOfTheirScope) {
  expectRenders({
      {"{{$x := .Token}}[{{$x}}]", "[t0k3n]"},
      {"{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
      {"{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "2"},
      {"{{$x := 1}}{{if true}}{{$x := 2}}{{end}}{{$x}}", "1"},
      {"{{if $t := .Token}}{{$t}}{{else}}{{$t}}{{end}}", "t0k3n"},
      {"{{$x:=.ServiceAccount}}{{$x}}", "helm"},
  });
  expectParseErrors({
      {"{{$x}}", "template: config.tpl:1: undefined variable \"$x\""},
      {"{{if true}}{{$z := 1}}{{end}}{{$z}}", "template: config.tpl:1: undefined variable \"$z\""},
      {"{{$x, $y := 1}}", "template: config.tpl:1: too many declarations in command"},
  });
  // Assigning to an undeclared variable is worded differently from reading one: there is a colon
  // after "variable" and no quotes around the name.
  expectRenderErrors({
      {"{{$x = 1}}", "undefined variable: $x"},
  }, Match::kPart);
}

// The result is one of the arguments, not a bool: and gives the first empty one or else the last,
// or the first non-empty one or else the last. So and 1 0 3 gives 0 and or 0 "" 4 gives 4. A piped
// value counts as the last argument.
TEST(TemplateTest, AndOrReturnTheDecidingArgument) {
  expectRenders({
      {"{{or .Namespace \"default\"}}", "default"},
      {"{{or .ServiceAccount \"default\"}}", "helm"},
      {"{{and 1 0 3}}|{{or 0 \"\" 4}}|{{and 1 2}}|{{or 0 \"\"}}", "0|4|2|"},
      {"{{.Namespace | and \"x\"}}|{{.Namespace | or \"x\"}}", "|x"},
      {"{{and .SkipTLSVerify .Token}}", "false"},
  });
}

// .Missing and len 3 would fail if evaluated, so a successful render proves that the arguments
// after the deciding one are left alone.
TEST(TemplateTest, AndOrStopEvaluatingOnceDecided) {
  expectRenders({
      {"{{or .Token .Missing}}", "t0k3n"},
      {"{{and .Namespace .Missing}}", ""},
      {"{{or .Token (len 3)}}", "t0k3n"},
  });
  // Here the first argument does not decide, so the second is evaluated and fails. Its column is
  // 16, the zero-based offset of .Missing in the line.
  expectRenderErrors({
      {"{{or .Namespace .Missing}}",
       "config.tpl:1:16: executing \"config.tpl\" at <.Missing>: "
       "can't evaluate field Missing in type run.kubeValues"},
      {"{{and .Token .Missing}}", "<.Missing>"},
  }, Match::kPart);
}

// One match among the later arguments is enough. Types must agree for each comparison made, and no
// conversion takes place.
TEST(TemplateTest, EqComparesTheFirstArgumentWithEachOther) {
  expectRenders({
      {"{{eq .Token \"a\" \"t0k3n\"}}", "true"},
      {"{{eq .Token \"a\" \"b\"}}", "false"},
      {"{{eq \"a\" \"a\" 1}}", "true"},  // Stops at the first match.
      {"{{eq .SkipTLSVerify false}} {{eq 1 1}} {{eq . $}}", "true true true"},
      {"{{ne .Token \"x\"}} {{ne 1 1}}", "true false"},
  });
  expectRenderErrors({
      {"{{eq .Token 1}}",
       "template: config.tpl:1:2: executing \"config.tpl\" at <eq .Token 1>: "
       "error calling eq: incompatible types for comparison"},
  });
  // In the first case "b" does not match, so the comparison goes on to 1 and fails on its type.
  // With 1 placed after a match it would not be reached. A bool is not comparable with 0 either.
  expectRenderErrors({
      {"{{eq \"a\" \"b\" 1}}", "incompatible types for comparison"},
      {"{{eq .SkipTLSVerify 0}}", "incompatible types for comparison"},
      {"{{eq 1}}", "error calling eq: missing argument for comparison"},
      {"{{ne 1}}", "at <ne>: wrong number of args for ne: want 2 got 1"},
  }, Match::kPart);
}

// The é takes two bytes in UTF-8, so the five characters of that word count as 6.
TEST(TemplateTest, LenCountsBytesOfAString) {
  expectRenders({
      {"{{len .Token}} {{len \"h\u00e9llo\"}} {{len \"\"}}", "5 6 0"},
  });
  expectRenderErrors({
      {"{{len 3}}", "at <len 3>: error calling len: len of type int"},
      {"{{len .}}", "len of type run.kubeValues"},
  }, Match::kPart);
}

// print puts a blank between two operands only when neither is a string, so 1, 2 and true are
// spaced but "b" and 1 are not; println spaces them all. Bad verbs, missing arguments and extra
// ones do not fail the render: they appear in the output as %! notes. In the last case the piped
// string becomes the format itself.
TEST(TemplateTest, PrintFunctionsFollowGoFmt) {
  expectRenders({
      {"{{print \"a\" \"b\" 1 2 true \"c\"}}", "ab1 2 truec"},
      {"{{println \"a\" 1 2}}", "a 1 2\n"},
      {"{{printf \"%s|%v|%d|%t|%q|%%\" .Token .SkipTLSVerify 42 true \"a\\\"b\"}}",
       "t0k3n|false|42|true|\"a\\\"b\"|%"},
      {"{{printf \"%5s|%-5s|%05d|%x\" \"ab\" \"ab\" -42 255}}", "   ab|ab   |-0042|ff"},
      {"{{printf \"%d\" \"x\"}} {{printf \"%d\"}} {{printf \"%s\" 1 2}}",
       "%!d(string=x) %!d(MISSING) %!s(int=1)%!(EXTRA int=2)"},
      {"{{printf \"%+v\" .}}",
       "{SkipTLSVerify:false Certificate:LS0tQ0E= APIServer:https://10.0.0.1:6443 Namespace: "
       "ServiceAccount:helm Token:t0k3n}"},
      {"{{\"%d\" | printf}}", "%!d(MISSING)"},
  });
  // Unlike a bad argument, a format that is not a string, or is absent, ends the render with an
  // error.
  expectRenderErrors({
      {"{{printf 3}}", "expected string; found 3"},
      {"{{printf .SkipTLSVerify}}", "wrong type for value; expected string; got bool"},
      {"{{printf}}", "wrong number of args for printf: want at least 1 got 0"},
  }, Match::kPart);
}

TEST(TemplateTest, MalformedTemplatesFailWithGoMessages) {
  expectParseErrors({
      {"line 1\nline 2\n{{ foo }}", "template: config.tpl:3: function \"foo\" not defined"},
      {"{{ .Token", "template: config.tpl:1: unclosed action"},
      {"{{ .Token\n", "template: config.tpl:2: unclosed action started at config.tpl:1"},
      {"{{ print\n\"a\"\n\"b }}",
       "template: config.tpl:3: unterminated quoted string in action started at config.tpl:1"},
      {"a\n{{end}}", "template: config.tpl:2: unexpected {{end}}"},
      {"{{else}}", "template: config.tpl:1: unexpected {{else}}"},
      {"{{else if true}}", "template: config.tpl:1: unexpected {{else}}"},
      {"{{if true}}{{end}}{{end}}", "template: config.tpl:1: unexpected {{end}}"},
      {"{{if .Token}}\nx\n\n", "template: config.tpl:4: unexpected EOF"},
      {"{{with .Token}}{{else}}", "template: config.tpl:1: unexpected EOF"},
      {"a\nb\n{{if true}}\n{{else}}\n{{else}}",
       "template: config.tpl:5: expected end; found {{else}}"},
      {"{{if true}}{{else x}}{{end}}", "template: config.tpl:1: unexpected \"x\" in else"},
      {"{{end x}}", "template: config.tpl:1: unexpected \"x\" in end"},
      {"{{if .Token}}{{else with .Token}}{{end}}",
       "template: config.tpl:1: unexpected <with> in input"},
      {"{{if}}{{end}}", "template: config.tpl:1: missing value for if"},
      {"{{with}}{{end}}", "template: config.tpl:1: missing value for with"},
      {"{{}}", "template: config.tpl:1: missing value for command"},
      {"{{ () }}", "template: config.tpl:1: missing value for parenthesized pipeline"},
      {"{{ (1 }}", "template: config.tpl:1: unclosed left paren"},
      {"{{ 1) }}", "template: config.tpl:1: unexpected \")\" in command"},
      {"{{ | }}", "template: config.tpl:1: unexpected \"|\" in command"},
      {"{{ .Token | 3 }}", "template: config.tpl:1: non executable command in pipeline stage 2"},
      {"{{ \"x\".A }}", "template: config.tpl:1: unexpected . after term \"\\\"x\\\"\""},
      {"{{ .Token, }}", "template: config.tpl:1: unexpected \",\" in operand"},
      {"{{ .Token:=1 }}", "template: config.tpl:1: unexpected \":=\" in operand"},
      {"{{ print else }}", "template: config.tpl:1: unexpected <else> in operand"},
      {"{{ @ }}", "template: config.tpl:1: unexpected \"@\" in command"},
      {"{{ \x01 }}", "template: config.tpl:1: unrecognized character in action: U+0001"},
      {"{{ .Tok\xe2\x82\xacn }}", "template: config.tpl:1: bad character U+20AC '\xe2\x82\xac'"},
      {"{{ index . 1 }}", "template: config.tpl:1: function \"index\" not defined"},
  });
}

// The keywords are recognised, so the message names them instead of calling them undefined
// functions. break and continue are checked for extra operands before the complaint about being
// outside a range, as {{continue 1}} shows.
TEST(TemplateTest, UnsupportedActionsFailToParseNamingTheKeyword) {
  expectParseErrors({
      {"{{range .}}{{end}}", "template: config.tpl:1: unexpected <range>: not supported"},
      {"{{define \"x\"}}{{end}}", "template: config.tpl:1: unexpected <define>: not supported"},
      {"\n{{template \"x\"}}", "template: config.tpl:2: unexpected <template>: not supported"},
      {"{{block \"x\" .}}{{end}}", "template: config.tpl:1: unexpected <block>: not supported"},
      {"{{break}}", "template: config.tpl:1: {{break}} outside {{range}}"},
      {"{{continue 1}}", "template: config.tpl:1: unexpected \"1\" in {{continue}}"},
      {"{{print range}}", "template: config.tpl:1: unexpected <range> in operand"},
  });
}

// Columns are zero-based offsets within the line: in "  {{ .Foo }}" two blanks, two braces and one
// more blank put .Foo at 5. Lines inside comments and actions count too. For $.Token.Foo the
// column is 4, just after the $.
TEST(TemplateTest, RenderErrorsNameLineColumnAndExpression) {
  expectRenderErrors({
      {"a\nb\n  {{ .Foo }}",
       "template: config.tpl:3:5: executing \"config.tpl\" at <.Foo>: "
       "can't evaluate field Foo in type run.kubeValues"},
      {"{{.APIServer.Foo}}",  // A chain is placed at its last field, as in Go.
       "template: config.tpl:1:12: executing \"config.tpl\" at <.APIServer.Foo>: "
       "can't evaluate field Foo in type string"},
      {"{{with .Token}}{{.Foo}}{{end}}",
       "template: config.tpl:1:17: executing \"config.tpl\" at <.Foo>: "
       "can't evaluate field Foo in type string"},
      {"x\n{{/* two\nlines */}}{{ .Token\n}} {{ .Foo }}",
       "template: config.tpl:4:6: executing \"config.tpl\" at <.Foo>: "
       "can't evaluate field Foo in type run.kubeValues"},
      {"{{ printf \"%s\" (print (print .Foo)) }}",
       "template: config.tpl:1:29: executing \"config.tpl\" at <.Foo>: "
       "can't evaluate field Foo in type run.kubeValues"},
      {"{{ .Token 1 }}",
       "template: config.tpl:1:3: executing \"config.tpl\" at <.Token>: "
       "Token has arguments but cannot be invoked as function"},
      {"{{ \"x\" | $ }}",
       "template: config.tpl:1:9: executing \"config.tpl\" at <$>: "
       "can't give argument to non-function $"},
      {"{{ not }}",
       "template: config.tpl:1:3: executing \"config.tpl\" at <not>: "
       "wrong number of args for not: want 1 got 0"},
      {"{{ $.Token.Foo }}",
       "template: config.tpl:1:4: executing \"config.tpl\" at <$.Token.Foo>: "
       "can't evaluate field Foo in type string"},
  });
}

// Fields and types are checked only when an expression runs, so a branch that is not taken may
// name a missing field or compare unlike types.
TEST(TemplateTest, UnevaluatedBranchesDoNotFail) {
  expectRenders({
      {"{{if false}}{{.Missing}}{{end}}ok", "ok"},
      {"{{if .Token}}ok{{else}}{{.Missing}}{{end}}", "ok"},
      {"{{with .Namespace}}{{.Missing}}{{end}}ok", "ok"},
      {"{{if false}}{{eq 1 \"a\"}}{{else if true}}ok{{else}}{{.Missing}}{{end}}", "ok"},
  });
}

// Output is not rolled back. The text after the failing action is not written, and neither is the
// "b" that follows a failure inside an if.
TEST(TemplateTest, FailedRenderKeepsWhatWasRenderedBefore) {
  Rendered r = render("head\n{{ .Token }}\n{{ .Foo }}\ntail");
  EXPECT_EQ(r.out, "head\nt0k3n\n");
  EXPECT_THAT(r.status.message(), HasSubstr("config.tpl:3:3: executing \"config.tpl\" at <.Foo>"));

  r = render("{{if true}}a{{.ServiceAccount}}{{printf \"%d\" .Missing}}b{{end}}");
  EXPECT_EQ(r.out, "ahelm");
  EXPECT_FALSE(r.status.ok());
}

/// Records every write; fails the write numbered `failAt` (from 0) and any
/// after it.
class RecordingOutput : public base::OutputStream {
 public:
  // The default of -1 means that no write fails.
  explicit RecordingOutput(int failAt = -1) : failAt_(failAt) {}
  base::Status Write(std::string_view data) override {
    // Only successful writes are stored, so the count stays at failAt once that write has failed,
    // and later writes fail as well.
    if (failAt_ >= 0 && static_cast<int>(writes.size()) >= failAt_) {
      ++failed;
      return base::Status::Error("write /root/.kube/config: no space left on device");
    }
    writes.emplace_back(data);
    return base::Status();
  }
  std::vector<std::string> writes;
  // Counts refused writes, which shows whether the engine went on writing after the first failure.
  int failed = 0;

 private:
  int failAt_;
};

// Text and values reach the output as separate writes in template order. Joining them into one
// buffer first would make this test fail.
TEST(TemplateTest, OutputIsWrittenPieceByPiece) {
  base::Result<Template> t =
      Template::Parse("config.tpl", "server: {{.APIServer}}\ntoken: {{.Token}}");
  ASSERT_TRUE(t.ok()) << t.status().message();
  RecordingOutput out;
  ASSERT_TRUE(t->Execute(out, kubeValues()).ok());
  EXPECT_THAT(out.writes,
              ::testing::ElementsAre("server: ", "https://10.0.0.1:6443", "\ntoken: ", "t0k3n"));
}

// The template yields five writes, three texts and two values, so failAt from 0 to 4 makes each of
// them fail once.
TEST(TemplateTest, FailedWriteEndsRenderingWithItsError) {
  base::Result<Template> t = Template::Parse("config.tpl", "a{{.Token}}b{{.ServiceAccount}}c");
  ASSERT_TRUE(t.ok());
  for (int failAt = 0; failAt < 5; ++failAt) {
    RecordingOutput out(failAt);
    base::Status s = t->Execute(out, kubeValues());
    EXPECT_THAT(s.message(), HasSubstr("write /root/.kube/config: no space left on device"));
    // The number stored equals failAt: the pieces before the failure arrived, and nothing after it
    // did.
    EXPECT_EQ(out.writes.size(), static_cast<size_t>(failAt));
    EXPECT_EQ(out.failed, 1) << "no write after the failed one";
  }
}

// The tree must survive the move out of the Result, which is destroyed at the end of the inner
// block, and then a second move.
TEST(TemplateTest, ParsedTemplateMovesAndRendersManyTimes) {
  std::optional<Template> held;
  {
    base::Result<Template> t = Template::Parse("config.tpl", "ns: {{or .Namespace \"default\"}}");
    ASSERT_TRUE(t.ok());
    held.emplace(std::move(t).value());
  }
  // Moving from *held leaves the optional engaged with an empty Template in it, so calling Execute
  // through held below is still valid and returns an error.
  Template moved = std::move(*held);
  EXPECT_EQ(moved.name(), "config.tpl");
  for (const auto& [ns, want] : {std::pair{"", "ns: default"}, std::pair{"prod", "ns: prod"}}) {
    base::StringOutput out;
    ASSERT_TRUE(moved.Execute(out, kubeValues(false, ns)).ok());
    EXPECT_EQ(out.str(), want);
  }
  base::StringOutput out;
  EXPECT_FALSE(held->Execute(out, kubeValues()).ok());  // Moved from.
}

// Reading a field of nil data gives no value and no error, unlike a missing field of a record. An
// action whose result is nil prints <no value>, but print formats the same nil as <nil>.
TEST(TemplateTest, NilDataHasNoFields) {
  expectRenders(
      {{"{{.}}|{{.Token}}|{{print .}}|{{not .Token}}", "<no value>|<no value>|<nil>|true"}},
      Value());
}

// Each limit is tested on both sides: kMaxNesting levels render, and one more fails. Parentheses
// and control actions report with different messages.
TEST(TemplateTest, NestingIsLimited) {
  // With n = 2 this builds {{((1))}}.
  auto parens = [](int n) { return "{{" + std::string(n, '(') + "1" + std::string(n, ')') + "}}"; };
  expectRenders({{parens(parse::kMaxNesting), "1"}});
  EXPECT_EQ(parseError(parens(parse::kMaxNesting + 1)),
            "template: config.tpl:1: max expression depth exceeded");

  auto ifs = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "{{if true}}";
    s += "x";
    for (int i = 0; i < n; ++i) s += "{{end}}";
    return s;
  };
  expectRenders({{ifs(parse::kMaxNesting), "x"}});
  EXPECT_EQ(parseError(ifs(parse::kMaxNesting + 1)),
            "template: config.tpl:1: max nesting depth exceeded");

  // The else-if branches sit side by side in the text, yet each one nests inside the one before it
  // in the tree, so a long chain must hit the same limit as nested ifs.
  std::string chain = "{{if false}}";
  for (int i = 0; i < parse::kMaxNesting + 1; ++i) chain += "{{else if false}}";
  EXPECT_EQ(parseError(chain + "{{end}}"), "template: config.tpl:1: max nesting depth exceeded");
}

/// The default kubeconfig template the image ships.
std::string shippedKubeconfig() {
  base::Result<std::string> text =
      base::ReadFile(std::string(VERDALINE_SOURCE_DIR) + "/assets/kubeconfig.tpl");
  // A failed read is recorded but does not stop the caller, which goes on with empty text and then
  // fails its comparisons too.
  EXPECT_TRUE(text.ok()) << text.status().message();
  return text.ok() ? *text : "";
}

TEST(TemplateTest, RendersTheShippedKubeconfig) {
  const std::string text = shippedKubeconfig();
  const std::string head = R"(apiVersion: v1
kind: Config
clusters:
- name: helm
  cluster:
    server: "https://10.0.0.1:6443"
)";
  const std::string contexts = R"(contexts:
- name: helm
  context:
    cluster: helm
)";
  const std::string users = R"(    user: "helm"
current-context: helm
users:
- name: "helm"
  user:
    token: "t0k3n"
)";
  expectRenders({{text, head + "    certificate-authority-data: \"LS0tQ0E=\"\n" + contexts + users}},
                kubeValues(false, "", ""));
  expectRenders({{text, head + "    insecure-skip-tls-verify: true\n" + contexts +
                            "    namespace: \"prod\"\n" + users}},
                kubeValues(true, "prod", ""));
  // A value cannot add keys of its own: it stays one quoted YAML string.
  expectRenders({{text, head + "    insecure-skip-tls-verify: true\n" + contexts +
                            "    namespace: \"x\\\"\\nkind: Secret\"\n" + users}},
                kubeValues(true, "x\"\nkind: Secret", ""));
  // An EKS cluster: the user runs the plugin for its token, and has no other.
  expectRenders({{text, head + "    insecure-skip-tls-verify: true\n" + contexts + R"(    user: "helm"
current-context: helm
users:
- name: "helm"
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: "/usr/local/bin/verdaline"
      args:
      - "eks-token"
      - "prod\ncluster"
      - "eu-west-1"
      interactiveMode: Never
)"}},
                kubeValues(true, "", "prod\ncluster"));
  // GKE and AKS: the same, with the login's own arguments.
  const std::string execHead = head + "    insecure-skip-tls-verify: true\n" + contexts + R"(    user: "helm"
current-context: helm
users:
- name: "helm"
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: "/usr/local/bin/verdaline"
      args:
)";
  expectRenders({{text, execHead + "      - \"gke-token\"\n      - \"metadata\"\n      interactiveMode: Never\n"}},
                kubeValues(true, "", "", "gke-token", "metadata"));
  expectRenders({{text, execHead + "      - \"aks-token\"\n      interactiveMode: Never\n"}},
                kubeValues(true, "", "", "aks-token"));
}

}  // namespace
}  // namespace verdaline::tmpl
