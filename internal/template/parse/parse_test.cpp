/*
 * Runs the parser on small templates and compares the outcome as text: the tree printed back as
 * source, or the failure message. Both outcomes are folded into one string, so a single table type
 * and a single loop serve successes and failures alike. The function predicate passed to the
 * parser is local to these tests, so which names are defined does not depend on the engine's
 * built-ins. One test walks the tree directly, because node types and positions do not show in
 * printed source.
 */
#include "internal/template/parse/parse.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace verdaline::tmpl::parse {
namespace {

/// The functions these tests may call; the parser knows no others.
bool testFunction(std::string_view name) {
  // The absence of len matters: the Errors table expects {{len .X}} to fail as undefined, which
  // shows that the parser goes by this predicate alone.
  return name == "printf" || name == "echo" || name == "not";
}

/// The parsed tree printed back as source, or the parse error.
std::string parsed(std::string_view text) {
  // The name "t" is what puts "template: t:" at the head of the expected messages.
  base::Result<std::unique_ptr<Tree>> tree = Parse("t", text, testFunction);
  if (!tree.ok()) return tree.status().message();
  // Printing normalises the source, so a wanted string may differ from its input: {{.X|.Y}} comes
  // back as {{.X | .Y}}.
  return (*tree)->root->String();
}

struct ParseCase {
  std::string_view name;
  std::string_view input;
  /// The tree as source, or the error message.
  std::string_view want;
};

void expectParse(const std::vector<ParseCase>& cases) {
  // EXPECT_EQ does not stop the loop, so one run reports each failing row, labelled with its name.
  for (const ParseCase& c : cases) EXPECT_EQ(parsed(c.input), c.want) << c.name;
}

// An else-if has no form of its own in the printed tree. It becomes an if nested in the else list,
// so {{else if .Y}} prints as {{else}}{{if .Y}} and gains a second {{end}}. Comments and trimmed
// blanks leave no trace.
TEST(ParseTest, Trees) {
  expectParse({
      {"empty", "", ""},
      {"comment", "{{/*\n\n\n*/}}", ""},
      {"spaces", " \t\n", " \t\n"},
      {"text", "some text", "some text"},
      {"field", "{{.X}}", "{{.X}}"},
      {"simple command", "{{printf}}", "{{printf}}"},
      {"$ invocation", "{{$}}", "{{$}}"},
      {"variable invocation", "{{with $x := 3}}{{$x 23}}{{end}}",
       "{{with $x := 3}}{{$x 23}}{{end}}"},
      {"variable with fields", "{{$.I}}", "{{$.I}}"},
      {"multi-word command", "{{printf `%d` 23}}", "{{printf `%d` 23}}"},
      {"pipeline", "{{.X|.Y}}", "{{.X | .Y}}"},
      {"a trailing pipe, as Go allows", "{{.X |}}", "{{.X}}"},
      {"pipeline with decl", "{{$x := .X|.Y}}", "{{$x := .X | .Y}}"},
      {"assignment", "{{$x := 1}}{{$x = 2}}", "{{$x := 1}}{{$x = 2}}"},
      {"nested pipeline", "{{.X (.Y .Z) (.A | .B .C) (.E)}}", "{{.X (.Y .Z) (.A | .B .C) (.E)}}"},
      {"field applied to parentheses", "{{(.Y .Z).Field}}", "{{(.Y .Z).Field}}"},
      {"constants", "{{printf 1 -0x1F 'a' \"x\\ty\" `r` true nil}}",
       "{{printf 1 -0x1F 'a' \"x\\ty\" `r` true nil}}"},
      {"simple if", "{{if .X}}hello{{end}}", "{{if .X}}hello{{end}}"},
      {"if with else", "{{if .X}}true{{else}}false{{end}}", "{{if .X}}true{{else}}false{{end}}"},
      {"if with else if", "{{if .X}}true{{else if .Y}}false{{end}}",
       "{{if .X}}true{{else}}{{if .Y}}false{{end}}{{end}}"},
      {"if else chain", "+{{if .X}}X{{else if .Y}}Y{{else if .Z}}Z{{end}}+",
       "+{{if .X}}X{{else}}{{if .Y}}Y{{else}}{{if .Z}}Z{{end}}{{end}}{{end}}+"},
      {"simple with", "{{with .X}}hello{{end}}", "{{with .X}}hello{{end}}"},
      {"with with else", "{{with .X}}hello{{else}}goodbye{{end}}",
       "{{with .X}}hello{{else}}goodbye{{end}}"},
      {"with with else with", "{{with .X}}hello{{else with .Y}}goodbye{{end}}",
       "{{with .X}}hello{{else}}{{with .Y}}goodbye{{end}}{{end}}"},
      {"trim left", "x \r\n\t{{- 3}}", "x{{3}}"},
      {"trim right", "{{3 -}}\n\n\ty", "{{3}}y"},
      {"trim left and right", "x \r\n\t{{- 3 -}}\n\n\ty", "x{{3}}y"},
      {"comment trim left and right", "x \r\n\t{{- /* */ -}}\n\n\ty", "xy"},
  });
}

TEST(ParseTest, Errors) {
  expectParse({
      {"empty action", "{{}}", "template: t:1: missing value for command"},
      {"unclosed action", "hello{{.X", "template: t:1: unclosed action"},
      {"unmatched end", "{{end}}", "template: t:1: unexpected {{end}}"},
      {"unmatched else", "{{else}}", "template: t:1: unexpected {{else}}"},
      {"missing end", "hello{{if .X}}world", "template: t:1: unexpected EOF"},
      {"undefined function", "hello{{undefined}}", "template: t:1: function \"undefined\" not defined"},
      {"a function the caller does not name", "{{len .X}}", "template: t:1: function \"len\" not defined"},
      {"undefined variable", "{{$x}}", "template: t:1: undefined variable \"$x\""},
      {"variable out of scope", "{{with $x := 4}}{{end}}{{$x}}", "template: t:1: undefined variable \"$x\""},
      {"declaration after the else", "{{if .X}}{{else}}{{$x := 1}}{{end}}{{$x}}",
       "template: t:1: undefined variable \"$x\""},
      {"range", "{{range .X}}{{end}}", "template: t:1: unexpected <range>: not supported"},
      {"define", "{{define \"a\"}}{{end}}", "template: t:1: unexpected <define>: not supported"},
      {"break", "{{break}}", "template: t:1: {{break}} outside {{range}}"},
      {"non-executable stage", "{{.X | 3}}", "template: t:1: non executable command in pipeline stage 2"},
      {"else with an extra", "{{if .X}}{{else}}{{else}}{{end}}", "template: t:1: expected end; found {{else}}"},
      {"field of a constant", "{{true.X}}", "template: t:1: unexpected . after term \"true\""},
      {"dot after a term", "{{(.X).}}", "template: t:1: unexpected <.> in operand"},
      {"complex number", "{{1+2i}}", "template: t:1: complex number \"1+2i\" not supported"},
      {"number overflow", "{{99999999999999999999}}",
       "template: t:1: integer overflow: \"99999999999999999999\""},
      {"error on a later line", "a\n\n{{.X}}\n{{undefined}}",
       "template: t:4: function \"undefined\" not defined"},
  });
}

TEST(ParseTest, NodesKnowWhereTheyStart) {
  base::Result<std::unique_ptr<Tree>> tree = Parse("t", "ab{{if .X}}c{{end}}", testFunction);
  // Stops the test here on failure, since the lines below dereference the tree.
  ASSERT_TRUE(tree.ok()) << tree.status().message();
  const ListNode& root = *(*tree)->root;
  ASSERT_EQ(root.nodes.size(), 2u);
  EXPECT_EQ(root.nodes[0]->type, NodeType::kText);
  EXPECT_EQ(root.nodes[0]->pos, 0u);
  EXPECT_EQ(root.nodes[1]->type, NodeType::kIf);
  // In the input, "ab" takes offsets 0 and 1, the braces 2 and 3, "if" 4 and 5 and the blank 6,
  // which puts .X at 7.
  EXPECT_EQ(root.nodes[1]->pos, 7u);  // The pipeline .X.
  EXPECT_EQ((*tree)->name, "t");
  EXPECT_EQ((*tree)->text, "ab{{if .X}}c{{end}}");
}

}  // namespace
}  // namespace verdaline::tmpl::parse
