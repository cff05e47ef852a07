#include "internal/template/exec.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/template/funcs.h"
#include "internal/template/gofmt/format.h"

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
  // Holds either a message built by errorf or the unchanged status of a failed write.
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
    // "$" is the first entry and keeps the top-level data reachable, even inside a with block that
    // changes dot.
    vars_.emplace_back("$", data);
  }

  void Walk(const Value& dot, const Node& node);

 private:
  void at(const Node& node) { node_ = &node; }
  // Always throws, which is why value-returning methods can end in a call to it without a return.
  [[noreturn]] void errorf(std::string_view message) const;
  void write(std::string_view s);
  void printValue(const Node& node, const Value& v);
  void walkBranch(const Value& dot, const BranchNode& node);

  Value evalPipeline(const Value& dot, const PipeNode& pipe);
  // Here and in the methods below, final is the value piped in from the previous command, or null
  // if there is none; argc counts the command's words including the first.
  Value evalCommand(const Value& dot, const CommandNode& cmd, const Value* final);
  void notAFunction(const Node& first, size_t argc, const Value* final) const;
  Value evalFieldNode(const Value& dot, const FieldNode& field, size_t argc, const Value* final);
  Value evalChainNode(const Value& dot, const ChainNode& chain, size_t argc, const Value* final);
  Value evalVariableNode(const VariableNode& var, size_t argc, const Value* final);
  Value evalFieldChain(const Value& receiver, std::span<const std::string> ident, size_t argc,
                       const Value* final) const;
  Value evalField(std::string_view name, size_t argc, const Value* final,
                  const Value& receiver) const;
  Value evalFunction(const Value& dot, const IdentifierNode& ident, const Node& cmd,
                     std::span<const NodePtr> args, const Value* final);
  Value evalCall(const Value& dot, const Builtin& fn, const Node& node,
                 std::span<const NodePtr> args, const Value* final);
  Value evalArg(const Value& dot, ArgType type, const Node& n);
  Value validateType(Value v, ArgType type) const;

  Value varValue(std::string_view name) const;
  void setVar(std::string_view name, const Value& v);

  const Tree& tree_;
  base::OutputStream& out_;
  // Used as a stack: declarations are appended, lookups search from the back, and walkBranch cuts
  // it back when a block ends.
  std::vector<std::pair<std::string, Value>> vars_;
  // Points into the tree, which the caller keeps alive; null until the first node is visited.
  const Node* node_ = nullptr;
};

// Turns the current node's byte offset into a line and column. For the text "a\nbc{{.X}}" and
// offset 4, the last newline before it is at 1, so the column is 4 - 1 - 1 = 2 and the line is 1 +
// 1 = 2.
void State::errorf(std::string_view message) const {
  // Without a node there is no position to give, so the message names only the template.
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

void State::write(std::string_view s) {
  // A failed write ends the walk at once, and its status reaches the caller without a template
  // position.
  if (base::Status written = out_.Write(s); !written.ok()) throw ExecFailure{written};
}

void State::printValue(const Node& node, const Value& v) {
  // Evaluating the pipeline has moved the current node deeper into the tree; this sets it back to
  // the node being printed.
  at(node);
  if (v.kind() == Value::Kind::kString) {
    write(v.stringValue());
  } else if (v.isNil()) {
    write("<no value>");
  } else {
    write(gofmt::Sprint(std::span(&v, 1)));
  }
}

// Dot is passed down as a parameter instead of being stored, so a with block changes it for its
// own body and the caller's value needs no restoring.
void State::Walk(const Value& dot, const Node& node) {
  at(node);
  switch (node.type) {
    case NodeType::kAction: {
      const auto& action = static_cast<const ActionNode&>(node);
      Value v = evalPipeline(dot, *action.pipe);
      if (action.pipe->decl.empty()) printValue(action, v);  // A declaration prints nothing.
      break;
    }
    case NodeType::kIf:
    case NodeType::kWith: walkBranch(dot, static_cast<const BranchNode&>(node)); break;
    case NodeType::kList:
      for (const NodePtr& n : static_cast<const ListNode&>(node).nodes) Walk(dot, *n);
      break;
    case NodeType::kText: write(static_cast<const TextNode&>(node).text); break;
    default: errorf(fmt::format("unknown node: {}", node.String()));
  }
}

void State::walkBranch(const Value& dot, const BranchNode& node) {
  // Measured before the pipeline runs, because the condition itself may declare a variable, which
  // must also vanish at the end of the block.
  size_t varsInScope = vars_.size();
  Value v = evalPipeline(dot, *node.pipe);
  if (v.IsTrue()) {
    // Only with makes the tested value the new dot; if keeps the old one, and so does the else
    // branch of both.
    Walk(node.type == NodeType::kWith ? v : dot, *node.list);
  } else if (node.elseList) {
    Walk(dot, *node.elseList);
  }
  // Drops what the condition and the chosen branch declared. Assignments to outer variables
  // remain, since setVar changes their entries in place.
  vars_.resize(varsInScope);
}

// Runs the commands from left to right, feeding each result to the next, and returns the last one.
// The value is returned even when it is declared or assigned, which is how if and with can test
// it.
Value State::evalPipeline(const Value& dot, const PipeNode& pipe) {
  at(pipe);
  Value v;
  bool first = true;
  for (const auto& cmd : pipe.cmds) {
    v = evalCommand(dot, *cmd, first ? nullptr : &v);  // The previous value is the last argument.
    first = false;
  }
  // Names are bound after the commands have run, so in a declaration such as $x := $x the
  // right-hand side still reads the older variable.
  for (const std::string& name : pipe.decl) {
    if (pipe.isAssign) {
      setVar(name, v);
    } else {
      vars_.emplace_back(name, v);
    }
  }
  return v;
}

// The first word decides what the command is. Fields, chains, functions and variables do their own
// argument checks; the other kinds are plain values and must stand alone. The parser has to supply
// at least one word, as args[0] is read unchecked.
Value State::evalCommand(const Value& dot, const CommandNode& cmd, const Value* final) {
  const Node& first = *cmd.args[0];
  size_t argc = cmd.args.size();
  switch (first.type) {
    case NodeType::kField:
      return evalFieldNode(dot, static_cast<const FieldNode&>(first), argc, final);
    case NodeType::kChain:
      return evalChainNode(dot, static_cast<const ChainNode&>(first), argc, final);
    case NodeType::kIdentifier:
      return evalFunction(dot, static_cast<const IdentifierNode&>(first), cmd, cmd.args, final);
    case NodeType::kPipe:
      // Checked before the parenthesised pipeline is evaluated, so a misplaced argument is
      // reported without running its functions.
      notAFunction(first, argc, final);
      return evalPipeline(dot, static_cast<const PipeNode&>(first));
    case NodeType::kVariable:
      return evalVariableNode(static_cast<const VariableNode&>(first), argc, final);
    default: break;
  }
  at(first);
  notAFunction(first, argc, final);
  switch (first.type) {
    case NodeType::kBool:
    case NodeType::kNumber:
    case NodeType::kString: return static_cast<const ConstantNode&>(first).value;
    case NodeType::kDot: return dot;
    case NodeType::kNil: errorf("nil is not a command");
    default: errorf(fmt::format("can't evaluate command {}", base::Quote(first.String())));
  }
}

// Rejects both ways of passing an argument: further words after the first, as in "1 2", and a
// value from a pipe, as in "3 | 1".
void State::notAFunction(const Node& first, size_t argc, const Value* final) const {
  if (argc > 1 || final) {
    errorf(fmt::format("can't give argument to non-function {}", first.String()));
  }
}

Value State::evalFieldNode(const Value& dot, const FieldNode& field, size_t argc,
                           const Value* final) {
  at(field);
  return evalFieldChain(dot, field.ident, argc, final);
}

Value State::evalChainNode(const Value& dot, const ChainNode& chain, size_t argc,
                           const Value* final) {
  at(chain);
  // The part before the field names is evaluated first, with no type demanded, and the fields are
  // then looked up in its result.
  Value receiver = evalArg(dot, ArgType::kAny, *chain.node);
  return evalFieldChain(receiver, chain.field, argc, final);
}

Value State::evalVariableNode(const VariableNode& var, size_t argc, const Value* final) {
  at(var);
  Value v = varValue(var.ident[0]);
  if (var.ident.size() == 1) {
    notAFunction(var, argc, final);
    return v;
  }
  // The first identifier is the variable itself, so $x.A.B looks up A and then B in the value of
  // $x.
  return evalFieldChain(v, std::span(var.ident).subspan(1), argc, final);
}

// Arguments can belong only to the last name. For A, B, C the loop resolves A and B without
// arguments, and C gets argc and final. The list must not be empty, because back() is called on
// it.
Value State::evalFieldChain(const Value& receiver, std::span<const std::string> ident, size_t argc,
                            const Value* final) const {
  Value v = receiver;
  for (size_t i = 0; i + 1 < ident.size(); ++i) v = evalField(ident[i], 0, nullptr, v);
  return evalField(ident.back(), argc, final, v);
}

Value State::evalField(std::string_view name, size_t argc, const Value* final,
                       const Value& receiver) const {
  // Precedes the argument check, so a nil receiver yields nil even if arguments are given.
  if (receiver.isNil()) return Value();  // Fields of nothing are nothing, as in Go.
  if (const Value* field = receiver.Field(name)) {
    // argc includes the field itself, so 1 means no arguments. Callers that evaluate a field as an
    // argument pass 0 or 1, and both get through.
    if (argc > 1 || final) {
      errorf(fmt::format("{} has arguments but cannot be invoked as function", name));
    }
    return *field;
  }
  errorf(fmt::format("can't evaluate field {} in type {}", name, receiver.TypeName()));
}

Value State::evalFunction(const Value& dot, const IdentifierNode& ident, const Node& cmd,
                          std::span<const NodePtr> args, const Value* final) {
  at(ident);
  const Builtin* fn = FindBuiltin(ident.ident);
  if (fn == nullptr) errorf(fmt::format("{} is not a defined function", base::Quote(ident.ident)));
  return evalCall(dot, *fn, cmd, args, final);
}

Value State::evalCall(const Value& dot, const Builtin& fn, const Node& node,
                      std::span<const NodePtr> args, const Value* final) {
  // A bare function name used as an argument arrives with an empty list, so there is nothing to
  // strip in that case.
  if (!args.empty()) args = args.subspan(1);  // The first is the function's name.
  size_t numIn = args.size() + (final ? 1 : 0);
  // The variadic parameter counts as one in fn.numIn but may receive nothing: with numIn 2, a
  // single argument is enough.
  if (fn.variadic && numIn < fn.numIn - 1) {
    errorf(fmt::format("wrong number of args for {}: want at least {} got {}", fn.name,
                       fn.numIn - 1, args.size()));
  }
  if (!fn.variadic && numIn != fn.numIn) {
    errorf(fmt::format("wrong number of args for {}: want {} got {}", fn.name, fn.numIn, numIn));
  }
  if (fn.call == nullptr) {
    // and/or: the first argument that decides the result is the result, and
    // the arguments after it are not evaluated.
    bool isOr = fn.name == "or";
    // For "or" the first true value decides, for "and" the first false one: and 0 5 returns 0, or
    // 0 5 returns 5. If none decides, the result is the piped value, which was already evaluated
    // by the previous command, or else the last argument.
    Value v;
    for (const NodePtr& arg : args) {
      v = evalArg(dot, ArgType::kAny, *arg);
      if (v.IsTrue() == isOr) return v;
    }
    return final ? *final : v;
  }
  // Only the first parameter can be restricted to strings, and only when the function asks for it.
  auto typeOf = [&](size_t i) {
    return i == 0 && fn.stringFirst ? ArgType::kString : ArgType::kAny;
  };
  std::vector<Value> argv;
  argv.reserve(numIn);
  // argv.size() is read before the push, so it is the index of the argument being evaluated.
  for (const NodePtr& arg : args) argv.push_back(evalArg(dot, typeOf(argv.size()), *arg));
  // The piped value takes the last position. When it is the only argument, that is index 0, and
  // the string rule applies to it as well.
  if (final) argv.push_back(validateType(*final, typeOf(argv.size())));
  base::Result<Value> result = fn.call(argv);
  if (!result.ok()) {
    // Evaluating the arguments left the current node on one of them; the error should show the
    // whole call.
    at(node);
    errorf(fmt::format("error calling {}: {}", fn.name, result.status().message()));
  }
  return std::move(result).value();
}

// Evaluates one argument and holds it to the wanted type. Literals are checked by node kind,
// before any value is read, so the message can quote them as written; computed values go through
// validateType.
Value State::evalArg(const Value& dot, ArgType type, const Node& n) {
  at(n);
  switch (n.type) {
    case NodeType::kDot: return validateType(dot, type);
    case NodeType::kNil:
      if (type == ArgType::kString) errorf("cannot assign nil to string");
      return Value();
    case NodeType::kField:
      return validateType(evalFieldNode(dot, static_cast<const FieldNode&>(n), 1, nullptr), type);
    case NodeType::kVariable:
      return validateType(evalVariableNode(static_cast<const VariableNode&>(n), 0, nullptr), type);
    case NodeType::kPipe:
      return validateType(evalPipeline(dot, static_cast<const PipeNode&>(n)), type);
    case NodeType::kIdentifier: {
      const auto& ident = static_cast<const IdentifierNode&>(n);
      // The function is called without arguments here, and the identifier stands in as the call
      // node for error messages.
      return validateType(evalFunction(dot, ident, ident, {}, nullptr), type);
    }
    case NodeType::kChain:
      return validateType(evalChainNode(dot, static_cast<const ChainNode&>(n), 0, nullptr), type);
    case NodeType::kBool:
    case NodeType::kNumber:
    case NodeType::kString:
      if (type == ArgType::kString && n.type != NodeType::kString) {
        errorf(fmt::format("expected string; found {}", n.String()));
      }
      return static_cast<const ConstantNode&>(n).value;
    default: errorf(fmt::format("can't handle {} as an argument", n.String()));
  }
}

// Passes the value through unchanged or throws; nothing is converted, so a number is not accepted
// where a string is wanted.
Value State::validateType(Value v, ArgType type) const {
  if (type == ArgType::kString && v.kind() != Value::Kind::kString) {
    if (v.isNil()) errorf("invalid value; expected string");
    errorf(fmt::format("wrong type for value; expected string; got {}", v.TypeName()));
  }
  return v;
}

// Searching from the back finds the innermost declaration first, so a variable in a block hides an
// outer one of the same name until the block ends.
Value State::varValue(std::string_view name) const {
  for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  errorf(fmt::format("undefined variable: {}", name));
}

void State::setVar(std::string_view name, const Value& v) {
  for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
    if (it->first == name) {
      // Overwrites the nearest entry instead of adding one, so an assignment inside an if block is
      // still visible after it.
      it->second = v;
      return;
    }
  }
  errorf(fmt::format("undefined variable: {}", name));
}

}  // namespace

// An error does not undo output: whatever was written before the failing node has already gone to
// the stream, so a caller that wants all or nothing has to buffer.
base::Status ExecuteTree(const Tree& tree, base::OutputStream& out, const Value& data) {
  try {
    State(tree, out, data).Walk(data, *tree.root);
  } catch (const ExecFailure& failure) {
    return failure.status;
  }
  return base::Status();
}

}  // namespace verdaline::tmpl
