#include "internal/template/exec.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/template/fmt/format.h"
#include "internal/template/funcs.h"

namespace verdaline::tmpl {

namespace {

using gofmt::Value;
using parse::ActionNode;
using parse::BranchNode;
using parse::ChainNode;
using parse::CommandNode;
using parse::ConstantNode;
using parse::FieldNode;
using parse::IdentifierNode;
using parse::ListNode;
using parse::Node;
using parse::NodePtr;
using parse::NodeType;
using parse::PipeNode;
using parse::TextNode;
using parse::Tree;
using parse::VariableNode;

/// The failure that ends a walk; caught at ExecuteTree.
struct ExecFailure {
  base::Status status;
};

/// What a function parameter accepts.
enum class ArgType {
  kAny,     // Any value, nil included.
  kString,  // Only a string.
};

/// One walk of a tree: the output, the variables in scope, and the node
/// being evaluated, which failures point at.
class State {
 public:
  State(const Tree& tree, base::OutputStream& out, const Value& data) : tree_(tree), out_(out) {
    vars_.emplace_back("$", data);
  }

  void Walk(const Value& dot, const Node& node);

 private:
  void At(const Node& node) { node_ = &node; }
  [[noreturn]] void Errorf(std::string_view message) const;
  void Write(std::string_view s);
  void PrintValue(const Node& node, const Value& v);
  void WalkBranch(const Value& dot, const BranchNode& node);

  Value EvalPipeline(const Value& dot, const PipeNode& pipe);
  Value EvalCommand(const Value& dot, const CommandNode& cmd, const Value* final);
  void NotAFunction(const Node& first, size_t argc, const Value* final) const;
  Value EvalFieldNode(const Value& dot, const FieldNode& field, size_t argc, const Value* final);
  Value EvalChainNode(const Value& dot, const ChainNode& chain, size_t argc, const Value* final);
  Value EvalVariableNode(const VariableNode& var, size_t argc, const Value* final);
  Value EvalFieldChain(const Value& receiver, std::span<const std::string> ident, size_t argc,
                       const Value* final) const;
  Value EvalField(std::string_view name, size_t argc, const Value* final,
                  const Value& receiver) const;
  Value EvalFunction(const Value& dot, const IdentifierNode& ident, const Node& cmd,
                     std::span<const NodePtr> args, const Value* final);
  Value EvalCall(const Value& dot, const Builtin& fn, const Node& node,
                 std::span<const NodePtr> args, const Value* final);
  Value EvalArg(const Value& dot, ArgType type, const Node& n);
  Value ValidateType(Value v, ArgType type) const;

  Value VarValue(std::string_view name) const;
  void SetVar(std::string_view name, const Value& v);

  const Tree& tree_;
  base::OutputStream& out_;
  std::vector<std::pair<std::string, Value>> vars_;
  const Node* node_ = nullptr;
};

void State::Errorf(std::string_view message) const {
  if (node_ == nullptr) {
    throw ExecFailure{base::Status::Error(fmt::format("template: {}: {}", tree_.name, message))};
  }
  // Columns count bytes from 0, as Go's do.
  std::string_view before = std::string_view(tree_.text).substr(0, node_->pos);
  size_t newline = before.rfind('\n');
  size_t column = newline == std::string_view::npos ? node_->pos : node_->pos - newline - 1;
  auto line = 1 + std::count(before.begin(), before.end(), '\n');
  throw ExecFailure{base::Status::Error(
      fmt::format("template: {}:{}:{}: executing {} at <{}>: {}", tree_.name, line, column,
                  base::Quote(tree_.name), node_->String(), message))};
}

void State::Write(std::string_view s) {
  if (base::Status written = out_.Write(s); !written.ok()) throw ExecFailure{written};
}

void State::PrintValue(const Node& node, const Value& v) {
  At(node);
  if (v.kind() == Value::Kind::kString) {
    Write(v.string_value());
  } else if (v.is_nil()) {
    Write("<no value>");
  } else {
    Write(gofmt::Sprint(std::span(&v, 1)));
  }
}

void State::Walk(const Value& dot, const Node& node) {
  At(node);
  switch (node.type) {
    case NodeType::kAction: {
      const auto& action = static_cast<const ActionNode&>(node);
      Value v = EvalPipeline(dot, *action.pipe);
      if (action.pipe->decl.empty()) PrintValue(action, v);  // A declaration prints nothing.
      break;
    }
    case NodeType::kIf:
    case NodeType::kWith: WalkBranch(dot, static_cast<const BranchNode&>(node)); break;
    case NodeType::kList:
      for (const NodePtr& n : static_cast<const ListNode&>(node).nodes) Walk(dot, *n);
      break;
    case NodeType::kText: Write(static_cast<const TextNode&>(node).text); break;
    default: Errorf(fmt::format("unknown node: {}", node.String()));
  }
}

void State::WalkBranch(const Value& dot, const BranchNode& node) {
  size_t varsInScope = vars_.size();
  Value v = EvalPipeline(dot, *node.pipe);
  if (v.IsTrue()) {
    Walk(node.type == NodeType::kWith ? v : dot, *node.list);
  } else if (node.else_list) {
    Walk(dot, *node.else_list);
  }
  vars_.resize(varsInScope);
}

Value State::EvalPipeline(const Value& dot, const PipeNode& pipe) {
  At(pipe);
  Value v;
  bool first = true;
  for (const auto& cmd : pipe.cmds) {
    v = EvalCommand(dot, *cmd, first ? nullptr : &v);  // The previous value is the last argument.
    first = false;
  }
  for (const std::string& name : pipe.decl) {
    if (pipe.is_assign) {
      SetVar(name, v);
    } else {
      vars_.emplace_back(name, v);
    }
  }
  return v;
}

Value State::EvalCommand(const Value& dot, const CommandNode& cmd, const Value* final) {
  const Node& first = *cmd.args[0];
  size_t argc = cmd.args.size();
  switch (first.type) {
    case NodeType::kField:
      return EvalFieldNode(dot, static_cast<const FieldNode&>(first), argc, final);
    case NodeType::kChain:
      return EvalChainNode(dot, static_cast<const ChainNode&>(first), argc, final);
    case NodeType::kIdentifier:
      return EvalFunction(dot, static_cast<const IdentifierNode&>(first), cmd, cmd.args, final);
    case NodeType::kPipe:
      NotAFunction(first, argc, final);
      return EvalPipeline(dot, static_cast<const PipeNode&>(first));
    case NodeType::kVariable:
      return EvalVariableNode(static_cast<const VariableNode&>(first), argc, final);
    default: break;
  }
  At(first);
  NotAFunction(first, argc, final);
  switch (first.type) {
    case NodeType::kBool:
    case NodeType::kNumber:
    case NodeType::kString: return static_cast<const ConstantNode&>(first).value;
    case NodeType::kDot: return dot;
    case NodeType::kNil: Errorf("nil is not a command");
    default: Errorf(fmt::format("can't evaluate command {}", base::Quote(first.String())));
  }
}

void State::NotAFunction(const Node& first, size_t argc, const Value* final) const {
  if (argc > 1 || final) {
    Errorf(fmt::format("can't give argument to non-function {}", first.String()));
  }
}

Value State::EvalFieldNode(const Value& dot, const FieldNode& field, size_t argc,
                           const Value* final) {
  At(field);
  return EvalFieldChain(dot, field.ident, argc, final);
}

Value State::EvalChainNode(const Value& dot, const ChainNode& chain, size_t argc,
                           const Value* final) {
  At(chain);
  Value receiver = EvalArg(dot, ArgType::kAny, *chain.node);
  return EvalFieldChain(receiver, chain.field, argc, final);
}

Value State::EvalVariableNode(const VariableNode& var, size_t argc, const Value* final) {
  At(var);
  Value v = VarValue(var.ident[0]);
  if (var.ident.size() == 1) {
    NotAFunction(var, argc, final);
    return v;
  }
  return EvalFieldChain(v, std::span(var.ident).subspan(1), argc, final);
}

Value State::EvalFieldChain(const Value& receiver, std::span<const std::string> ident, size_t argc,
                            const Value* final) const {
  Value v = receiver;
  for (size_t i = 0; i + 1 < ident.size(); ++i) v = EvalField(ident[i], 0, nullptr, v);
  return EvalField(ident.back(), argc, final, v);
}

Value State::EvalField(std::string_view name, size_t argc, const Value* final,
                       const Value& receiver) const {
  if (receiver.is_nil()) return Value();  // Fields of nothing are nothing, as in Go.
  if (const Value* field = receiver.Field(name)) {
    if (argc > 1 || final) {
      Errorf(fmt::format("{} has arguments but cannot be invoked as function", name));
    }
    return *field;
  }
  Errorf(fmt::format("can't evaluate field {} in type {}", name, receiver.TypeName()));
}

Value State::EvalFunction(const Value& dot, const IdentifierNode& ident, const Node& cmd,
                          std::span<const NodePtr> args, const Value* final) {
  At(ident);
  const Builtin* fn = FindBuiltin(ident.ident);
  if (fn == nullptr) Errorf(fmt::format("{} is not a defined function", base::Quote(ident.ident)));
  return EvalCall(dot, *fn, cmd, args, final);
}

Value State::EvalCall(const Value& dot, const Builtin& fn, const Node& node,
                      std::span<const NodePtr> args, const Value* final) {
  if (!args.empty()) args = args.subspan(1);  // The first is the function's name.
  size_t numIn = args.size() + (final ? 1 : 0);
  if (fn.variadic && numIn < fn.num_in - 1) {
    Errorf(fmt::format("wrong number of args for {}: want at least {} got {}", fn.name,
                       fn.num_in - 1, args.size()));
  }
  if (!fn.variadic && numIn != fn.num_in) {
    Errorf(fmt::format("wrong number of args for {}: want {} got {}", fn.name, fn.num_in, numIn));
  }
  if (fn.call == nullptr) {
    // and/or: the first argument that decides the result is the result, and
    // the arguments after it are not evaluated.
    bool isOr = fn.name == "or";
    Value v;
    for (const NodePtr& arg : args) {
      v = EvalArg(dot, ArgType::kAny, *arg);
      if (v.IsTrue() == isOr) return v;
    }
    return final ? *final : v;
  }
  auto typeOf = [&](size_t i) {
    return i == 0 && fn.string_first ? ArgType::kString : ArgType::kAny;
  };
  std::vector<Value> argv;
  argv.reserve(numIn);
  for (const NodePtr& arg : args) argv.push_back(EvalArg(dot, typeOf(argv.size()), *arg));
  if (final) argv.push_back(ValidateType(*final, typeOf(argv.size())));
  base::Result<Value> result = fn.call(argv);
  if (!result.ok()) {
    At(node);
    Errorf(fmt::format("error calling {}: {}", fn.name, result.status().message()));
  }
  return std::move(result).value();
}

Value State::EvalArg(const Value& dot, ArgType type, const Node& n) {
  At(n);
  switch (n.type) {
    case NodeType::kDot: return ValidateType(dot, type);
    case NodeType::kNil:
      if (type == ArgType::kString) Errorf("cannot assign nil to string");
      return Value();
    case NodeType::kField:
      return ValidateType(EvalFieldNode(dot, static_cast<const FieldNode&>(n), 1, nullptr), type);
    case NodeType::kVariable:
      return ValidateType(EvalVariableNode(static_cast<const VariableNode&>(n), 0, nullptr), type);
    case NodeType::kPipe:
      return ValidateType(EvalPipeline(dot, static_cast<const PipeNode&>(n)), type);
    case NodeType::kIdentifier: {
      const auto& ident = static_cast<const IdentifierNode&>(n);
      return ValidateType(EvalFunction(dot, ident, ident, {}, nullptr), type);
    }
    case NodeType::kChain:
      return ValidateType(EvalChainNode(dot, static_cast<const ChainNode&>(n), 0, nullptr), type);
    case NodeType::kBool:
    case NodeType::kNumber:
    case NodeType::kString:
      if (type == ArgType::kString && n.type != NodeType::kString) {
        Errorf(fmt::format("expected string; found {}", n.String()));
      }
      return static_cast<const ConstantNode&>(n).value;
    default: Errorf(fmt::format("can't handle {} as an argument", n.String()));
  }
}

Value State::ValidateType(Value v, ArgType type) const {
  if (type == ArgType::kString && v.kind() != Value::Kind::kString) {
    if (v.is_nil()) Errorf("invalid value; expected string");
    Errorf(fmt::format("wrong type for value; expected string; got {}", v.TypeName()));
  }
  return v;
}

Value State::VarValue(std::string_view name) const {
  for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  Errorf(fmt::format("undefined variable: {}", name));
}

void State::SetVar(std::string_view name, const Value& v) {
  for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
    if (it->first == name) {
      it->second = v;
      return;
    }
  }
  Errorf(fmt::format("undefined variable: {}", name));
}

}  // namespace

base::Status ExecuteTree(const Tree& tree, base::OutputStream& out, const Value& data) {
  try {
    State(tree, out, data).Walk(data, *tree.root);
  } catch (const ExecFailure& failure) {
    return failure.status;
  }
  return base::Status();
}

}  // namespace verdaline::tmpl
