// The syntax tree of a parsed template. A template is a list of text, action,
// if and with nodes; actions hold pipelines of commands, and commands hold
// operands: fields, variables, constants, function names, and parenthesised
// pipelines. Every node knows its byte offset in the template, for messages,
// and prints back as template source, as messages show it. Go's
// text/template/parse/node.go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/template/gofmt/value.h"

namespace verdaline::tmpl::parse {

/// The kinds of node.
enum class NodeType {
  kText,
  kAction,
  kIf,
  kWith,
  kList,
  kPipe,
  kCommand,
  kField,
  kVariable,
  kDot,
  kNil,
  kBool,
  kNumber,
  kString,
  kIdentifier,
  kChain,
  kElse,  // {{else}} and {{end}} exist only while parsing.
  kEnd,
};

/// A node of the tree.
struct Node {
  Node(NodeType t, size_t p) : type(t), pos(p) {}
  virtual ~Node() = default;
  /// The node as template source, as messages show it.
  virtual std::string String() const = 0;

  NodeType type;
  /// The byte offset in the template where the node starts.
  size_t pos;
};

using NodePtr = std::unique_ptr<Node>;

/// A sequence of nodes.
struct ListNode : Node {
  explicit ListNode(size_t p) : Node(NodeType::kList, p) {}
  std::string String() const override;
  std::vector<NodePtr> nodes;
};

/// Text outside actions, copied to the output as it is.
struct TextNode : Node {
  TextNode(size_t p, std::string t) : Node(NodeType::kText, p), text(std::move(t)) {}
  std::string String() const override { return text; }
  std::string text;
};

/// One command of a pipeline: an operand, maybe with arguments.
struct CommandNode : Node {
  explicit CommandNode(size_t p) : Node(NodeType::kCommand, p) {}
  std::string String() const override;
  std::vector<NodePtr> args;
};

/// A pipeline, maybe declaring ($x := ...) or assigning ($x = ...) a variable.
struct PipeNode : Node {
  PipeNode(size_t p, int l) : Node(NodeType::kPipe, p), line(l) {}
  std::string String() const override;
  int line;
  bool isAssign = false;
  /// The variables declared or assigned; at most one.
  std::vector<std::string> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

/// An action that prints its pipeline's value, unless it declares a variable.
struct ActionNode : Node {
  ActionNode(size_t p, int l, std::unique_ptr<PipeNode> pp)
      : Node(NodeType::kAction, p), line(l), pipe(std::move(pp)) {}
  std::string String() const override { return "{{" + pipe->String() + "}}"; }
  int line;
  std::unique_ptr<PipeNode> pipe;
};

/// {{if}} or {{with}}: a pipeline, the list for a non-empty value, and the
/// list for {{else}}, which may be missing.
struct BranchNode : Node {
  BranchNode(NodeType t, size_t p) : Node(t, p) {}
  std::string String() const override;
  int line = 0;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> elseList;
};

/// A field chain on dot: .A.B.
struct FieldNode : Node {
  FieldNode(size_t p, std::vector<std::string> i)
      : Node(NodeType::kField, p), ident(std::move(i)) {}
  std::string String() const override;
  std::vector<std::string> ident;
};

/// A variable, maybe with a field chain: $x, $, $.A.B.
struct VariableNode : Node {
  VariableNode(size_t p, std::vector<std::string> i)
      : Node(NodeType::kVariable, p), ident(std::move(i)) {}
  std::string String() const override;
  /// The variable's name ("$x") followed by the field names.
  std::vector<std::string> ident;
};

/// Dot itself.
struct DotNode : Node {
  explicit DotNode(size_t p) : Node(NodeType::kDot, p) {}
  std::string String() const override { return "."; }
};

/// The constant nil.
struct NilNode : Node {
  explicit NilNode(size_t p) : Node(NodeType::kNil, p) {}
  std::string String() const override { return "nil"; }
};

/// A constant: a bool, a number or a string, with the text it was written as.
struct ConstantNode : Node {
  ConstantNode(NodeType t, size_t p, std::string txt, gofmt::Value v)
      : Node(t, p), text(std::move(txt)), value(std::move(v)) {}
  std::string String() const override { return text; }
  std::string text;
  gofmt::Value value;
};

/// A function name.
struct IdentifierNode : Node {
  IdentifierNode(size_t p, std::string i) : Node(NodeType::kIdentifier, p), ident(std::move(i)) {}
  std::string String() const override { return ident; }
  std::string ident;
};

/// Fields selected from an operand that is not dot or a variable: (x).A.B.
struct ChainNode : Node {
  ChainNode(size_t p, NodePtr n) : Node(NodeType::kChain, p), node(std::move(n)) {}
  std::string String() const override;
  NodePtr node;
  std::vector<std::string> field;
};

}  // namespace verdaline::tmpl::parse
