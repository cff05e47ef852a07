/*
 * Turns syntax tree nodes back into template source for messages. Each String() builds its text
 * from the strings of its children, so printing a node walks the whole subtree below it. The
 * result is normalised: blanks and trim markers of the original are gone.
 */
#include "internal/template/parse/node.h"

#include <fmt/format.h>

namespace verdaline::tmpl::parse {

namespace {

std::string join(const std::vector<std::string>& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += '.';
    out += parts[i];
  }
  return out;
}

/// An operand as it appears among others: a pipeline in parentheses.
std::string operandString(const Node& node) {
  // A pipeline prints without its own parentheses; without them here, f (g 1) would read as f g 1.
  if (node.type == NodeType::kPipe) return fmt::format("({})", node.String());
  return node.String();
}

}  // namespace

std::string ListNode::String() const {
  std::string out;
  for (const NodePtr& n : nodes) out += n->String();
  return out;
}

std::string CommandNode::String() const {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += operandString(*args[i]);
  }
  return out;
}

std::string PipeNode::String() const {
  std::string out;
  if (!decl.empty()) {
    for (size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) out += ", ";
      out += decl[i];
    }
    out += isAssign ? " = " : " := ";
  }
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out += " | ";
    out += cmds[i]->String();
  }
  return out;
}

std::string BranchNode::String() const {
  std::string out = type == NodeType::kIf ? "{{if " : "{{with ";
  out += pipe->String();
  out += "}}";
  out += list->String();
  // A chained else prints in its long form: {{if .A}}x{{else if .B}}y{{end}} becomes {{if
  // .A}}x{{else}}{{if .B}}y{{end}}{{end}}.
  if (elseList) {
    out += "{{else}}";
    out += elseList->String();
  }
  return out + "{{end}}";
}

std::string FieldNode::String() const { return fmt::format(".{}", join(ident, 0)); }

// The first part already carries the $, so {"$x", "A"} gives $x.A with no dot in front.
std::string VariableNode::String() const { return join(ident, 0); }

std::string ChainNode::String() const {
  std::string out = operandString(*node);
  for (const std::string& f : field) (out += '.') += f;
  return out;
}

}  // namespace verdaline::tmpl::parse
