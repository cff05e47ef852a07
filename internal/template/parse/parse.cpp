#include "internal/template/parse/parse.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/template/parse/lex.h"
#include "internal/template/fmt/strconv.h"

namespace verdaline::tmpl::parse {

namespace {

/// The failure that ends a parse; caught at Parse.
struct ParseFailure {
  std::string message;
};

/// {{else}} or {{end}}, which end a list.
struct MarkerNode : Node {
  MarkerNode(NodeType t, size_t p) : Node(t, p) {}
  std::string String() const override { return type == NodeType::kElse ? "{{else}}" : "{{end}}"; }
};

std::vector<std::string> SplitFields(std::string_view dotted) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = dotted.find('.', start)) != std::string_view::npos; start = dot + 1) {
    parts.emplace_back(dotted.substr(start, dot - start));
  }
  parts.emplace_back(dotted.substr(start));
  return parts;
}

/// A recursive-descent parser over the lexer's items, with up to three
/// items of look-ahead.
class Parser {
 public:
  Parser(const Tree& tree, IsFunction isFunction)
      : name_(tree.name), lex_(tree.text), isFunction_(isFunction) {}
  std::unique_ptr<ListNode> Parse();

 private:
  Item Next();
  void Backup() { ++peekCount_; }
  void Backup2(const Item& t1);
  void Backup3(const Item& t2, const Item& t1);
  Item Peek();
  Item NextNonSpace();
  Item PeekNonSpace();

  [[noreturn]] void Errorf(std::string_view message);
  [[noreturn]] void Unexpected(const Item& token, std::string_view context);
  Item Expect(ItemType expected, std::string_view context);
  void Nest(std::string_view what);

  NodePtr TextOrAction();
  NodePtr Action();
  NodePtr Branch(NodeType type);
  NodePtr ElseControl();
  std::pair<std::unique_ptr<ListNode>, NodePtr> ItemList();
  std::unique_ptr<PipeNode> Pipeline(std::string_view context, ItemType end);
  void Declarations(PipeNode& pipe, std::string_view context);
  void CheckPipeline(const PipeNode& pipe, std::string_view context);
  std::unique_ptr<CommandNode> Command();
  NodePtr Operand();
  NodePtr Term();
  NodePtr Constant(NodeType type, const Item& token, base::Result<gofmt::Value> value);
  NodePtr UseVar(const Item& token);

  const std::string& name_;
  Lexer lex_;
  IsFunction isFunction_;
  Item token_[3];
  int peekCount_ = 0;
  /// The variables in scope; $ is the data.
  std::vector<std::string> vars_ = {"$"};
  /// The line of the action being parsed, for "... in action started at".
  int actionLine_ = 0;
  int depth_ = 0;
};

Item Parser::Next() {
  if (peekCount_ > 0) {
    --peekCount_;
  } else {
    token_[0] = lex_.Next();
  }
  return token_[peekCount_];
}

void Parser::Backup2(const Item& t1) {
  token_[1] = t1;
  peekCount_ = 2;
}

void Parser::Backup3(const Item& t2, const Item& t1) {  // In reverse order: pushing back.
  token_[1] = t1;
  token_[2] = t2;
  peekCount_ = 3;
}

Item Parser::Peek() {
  if (peekCount_ > 0) return token_[peekCount_ - 1];
  peekCount_ = 1;
  token_[0] = lex_.Next();
  return token_[0];
}

Item Parser::NextNonSpace() {
  Item token;
  do {
    token = Next();
  } while (token.type == ItemType::kSpace);
  return token;
}

Item Parser::PeekNonSpace() {
  Item token = NextNonSpace();
  Backup();
  return token;
}

void Parser::Errorf(std::string_view message) {
  throw ParseFailure{fmt::format("template: {}:{}: {}", name_, token_[0].line, message)};
}

void Parser::Unexpected(const Item& token, std::string_view context) {
  if (token.type != ItemType::kError) {
    Errorf(fmt::format("unexpected {} in {}", token.String(), context));
  }
  std::string extra;
  if (actionLine_ != 0 && actionLine_ != token.line) {
    bool aboutAction = token.val.ends_with(" action");  // Avoid "action in action".
    extra = fmt::format("{} started at {}:{}", aboutAction ? "" : " in action", name_, actionLine_);
  }
  Errorf(fmt::format("{}{}", token.val, extra));
}

Item Parser::Expect(ItemType expected, std::string_view context) {
  Item token = NextNonSpace();
  if (token.type != expected) Unexpected(token, context);
  return token;
}

void Parser::Nest(std::string_view what) {
  if (++depth_ > kMaxNesting) Errorf(fmt::format("max {} depth exceeded", what));
}

std::unique_ptr<ListNode> Parser::Parse() {
  auto root = std::make_unique<ListNode>(Peek().pos);
  while (Peek().type != ItemType::kEOF) {
    NodePtr n = TextOrAction();
    if (n->type == NodeType::kElse || n->type == NodeType::kEnd) {
      Errorf(fmt::format("unexpected {}", n->String()));
    }
    root->nodes.push_back(std::move(n));
  }
  return root;
}

NodePtr Parser::TextOrAction() {
  Item token = NextNonSpace();
  if (token.type == ItemType::kText) {
    return std::make_unique<TextNode>(token.pos, std::string(token.val));
  }
  if (token.type != ItemType::kLeftDelim) Unexpected(token, "input");
  actionLine_ = token.line;
  NodePtr action = Action();
  actionLine_ = 0;
  return action;
}

NodePtr Parser::Action() {
  Item token = NextNonSpace();
  switch (token.type) {
    case ItemType::kIf: return Branch(NodeType::kIf);
    case ItemType::kWith: return Branch(NodeType::kWith);
    case ItemType::kElse: return ElseControl();
    case ItemType::kEnd:
      return std::make_unique<MarkerNode>(NodeType::kEnd, Expect(ItemType::kRightDelim, "end").pos);
    case ItemType::kBlock:
    case ItemType::kDefine:
    case ItemType::kRange:
    case ItemType::kTemplate: Errorf(fmt::format("unexpected {}: not supported", token.String()));
    case ItemType::kBreak:
    case ItemType::kContinue: {
      std::string action = fmt::format("{{{{{}}}}}", token.val);
      if (Item next = NextNonSpace(); next.type != ItemType::kRightDelim) Unexpected(next, action);
      Errorf(fmt::format("{} outside {{{{range}}}}", action));
    }
    default: break;
  }
  Backup();
  Item first = Peek();
  auto pipe = Pipeline("command", ItemType::kRightDelim);
  return std::make_unique<ActionNode>(first.pos, first.line, std::move(pipe));
}

NodePtr Parser::Branch(NodeType type) {
  std::string_view context = type == NodeType::kIf ? "if" : "with";
  Nest("nesting");
  size_t varsInScope = vars_.size();  // Variables declared inside end at {{end}}.
  auto node = std::make_unique<BranchNode>(type, 0);
  node->pipe = Pipeline(context, ItemType::kRightDelim);
  node->pos = node->pipe->pos;
  node->line = node->pipe->line;
  NodePtr next;
  std::tie(node->list, next) = ItemList();
  if (next->type == NodeType::kElse) {
    // "{{else if x}}" reads as "{{else}}{{if x}}...{{end}}" with the inner
    // {{end}} shared; the same goes for "{{else with x}}".
    ItemType chained = type == NodeType::kIf ? ItemType::kIf : ItemType::kWith;
    if (Peek().type == chained) {
      Next();
      node->else_list = std::make_unique<ListNode>(next->pos);
      node->else_list->nodes.push_back(Branch(type));
    } else {
      std::tie(node->else_list, next) = ItemList();
      if (next->type != NodeType::kEnd) {
        Errorf(fmt::format("expected end; found {}", next->String()));
      }
    }
  }
  vars_.resize(varsInScope);
  --depth_;
  return node;
}

NodePtr Parser::ElseControl() {
  Item peek = PeekNonSpace();
  // For "{{else if" and "{{else with" the keyword stays for Branch to read.
  if (peek.type == ItemType::kIf || peek.type == ItemType::kWith) {
    return std::make_unique<MarkerNode>(NodeType::kElse, peek.pos);
  }
  return std::make_unique<MarkerNode>(NodeType::kElse, Expect(ItemType::kRightDelim, "else").pos);
}

std::pair<std::unique_ptr<ListNode>, NodePtr> Parser::ItemList() {
  auto list = std::make_unique<ListNode>(PeekNonSpace().pos);
  while (PeekNonSpace().type != ItemType::kEOF) {
    NodePtr n = TextOrAction();
    if (n->type == NodeType::kElse || n->type == NodeType::kEnd) {
      return {std::move(list), std::move(n)};
    }
    list->nodes.push_back(std::move(n));
  }
  Errorf("unexpected EOF");
}

std::unique_ptr<PipeNode> Parser::Pipeline(std::string_view context, ItemType end) {
  Item first = PeekNonSpace();
  auto pipe = std::make_unique<PipeNode>(first.pos, first.line);
  Declarations(*pipe, context);
  for (;;) {
    Item token = NextNonSpace();
    if (token.type == end) {
      CheckPipeline(*pipe, context);
      return pipe;
    }
    switch (token.type) {
      case ItemType::kBool:
      case ItemType::kCharConstant:
      case ItemType::kComplex:
      case ItemType::kDot:
      case ItemType::kField:
      case ItemType::kIdentifier:
      case ItemType::kNumber:
      case ItemType::kNil:
      case ItemType::kRawString:
      case ItemType::kString:
      case ItemType::kVariable:
      case ItemType::kLeftParen:
        Backup();
        pipe->cmds.push_back(Command());
        break;
      default: Unexpected(token, context);
    }
  }
}

void Parser::Declarations(PipeNode& pipe, std::string_view context) {
  Item v = PeekNonSpace();
  if (v.type != ItemType::kVariable) return;
  Next();
  // "$x foo" needs three items of look-ahead to tell from "$x := foo".
  Item afterVariable = Peek();
  Item next = PeekNonSpace();
  if (next.type == ItemType::kAssign || next.type == ItemType::kDeclare) {
    pipe.is_assign = next.type == ItemType::kAssign;
    NextNonSpace();
    pipe.decl.emplace_back(v.val);
    vars_.emplace_back(v.val);
  } else if (next.type == ItemType::kChar && next.val == ",") {
    NextNonSpace();
    Errorf(fmt::format("too many declarations in {}", context));
  } else if (afterVariable.type == ItemType::kSpace) {
    Backup3(v, afterVariable);
  } else {
    Backup2(v);
  }
}

void Parser::CheckPipeline(const PipeNode& pipe, std::string_view context) {
  if (pipe.cmds.empty()) Errorf(fmt::format("missing value for {}", context));
  // Only the first command may be a constant or dot: the others get the
  // previous command's value as an argument.
  for (size_t i = 1; i < pipe.cmds.size(); ++i) {
    switch (pipe.cmds[i]->args[0]->type) {
      case NodeType::kBool:
      case NodeType::kDot:
      case NodeType::kNil:
      case NodeType::kNumber:
      case NodeType::kString:
        Errorf(fmt::format("non executable command in pipeline stage {}", i + 1));
      default: break;
    }
  }
}

std::unique_ptr<CommandNode> Parser::Command() {
  auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos);
  for (;;) {
    PeekNonSpace();  // Skips leading blanks.
    if (NodePtr operand = Operand()) cmd->args.push_back(std::move(operand));
    Item token = Next();
    if (token.type == ItemType::kSpace) continue;
    if (token.type == ItemType::kRightDelim || token.type == ItemType::kRightParen) {
      Backup();
    } else if (token.type != ItemType::kPipe) {
      Unexpected(token, "operand");
    }
    break;
  }
  if (cmd->args.empty()) Errorf("empty command");
  return cmd;
}

NodePtr Parser::Operand() {
  NodePtr node = Term();
  if (!node || Peek().type != ItemType::kField) return node;
  auto chain = std::make_unique<ChainNode>(Peek().pos, nullptr);
  while (Peek().type == ItemType::kField) chain->field.emplace_back(Next().val.substr(1));
  // Fields on a field or a variable extend it; constants have no fields.
  switch (node->type) {
    case NodeType::kField:
    case NodeType::kVariable: {
      auto& ident = node->type == NodeType::kField ? static_cast<FieldNode&>(*node).ident
                                                   : static_cast<VariableNode&>(*node).ident;
      ident.insert(ident.end(), chain->field.begin(), chain->field.end());
      node->pos = chain->pos;
      return node;
    }
    case NodeType::kBool:
    case NodeType::kString:
    case NodeType::kNumber:
    case NodeType::kNil:
    case NodeType::kDot:
      Errorf(fmt::format("unexpected . after term {}", base::Quote(node->String())));
    default: chain->node = std::move(node); return chain;
  }
}

NodePtr Parser::Term() {
  Item token = NextNonSpace();
  switch (token.type) {
    case ItemType::kIdentifier:
      if (!isFunction_(token.val)) {
        Errorf(fmt::format("function {} not defined", base::Quote(token.val)));
      }
      return std::make_unique<IdentifierNode>(token.pos, std::string(token.val));
    case ItemType::kDot: return std::make_unique<DotNode>(token.pos);
    case ItemType::kNil: return std::make_unique<NilNode>(token.pos);
    case ItemType::kVariable: return UseVar(token);
    case ItemType::kField:
      return std::make_unique<FieldNode>(token.pos, SplitFields(token.val.substr(1)));
    case ItemType::kBool: return Constant(NodeType::kBool, token, gofmt::Value::Bool(token.val == "true"));
    case ItemType::kCharConstant: {
      base::Result<int64_t> rune = gofmt::UnquoteChar(token.val);
      if (!rune.ok()) return Constant(NodeType::kNumber, token, rune.status());
      return Constant(NodeType::kNumber, token, gofmt::Value::Int(*rune));
    }
    case ItemType::kComplex:
      Errorf(fmt::format("complex number {} not supported", base::Quote(token.val)));
    case ItemType::kNumber: {
      base::Result<int64_t> number = gofmt::ParseNumber(token.val);
      if (!number.ok()) return Constant(NodeType::kNumber, token, number.status());
      return Constant(NodeType::kNumber, token, gofmt::Value::Int(*number));
    }
    case ItemType::kLeftParen: {
      Nest("expression");
      NodePtr pipe = Pipeline("parenthesized pipeline", ItemType::kRightParen);
      --depth_;
      return pipe;
    }
    case ItemType::kString:
    case ItemType::kRawString: {
      base::Result<std::string> text = gofmt::UnquoteString(token.val);
      if (!text.ok()) return Constant(NodeType::kString, token, text.status());
      return Constant(NodeType::kString, token, gofmt::Value::String(std::move(*text)));
    }
    default: Backup(); return nullptr;
  }
}

NodePtr Parser::Constant(NodeType type, const Item& token, base::Result<gofmt::Value> value) {
  if (!value.ok()) Errorf(value.status().message());
  return std::make_unique<ConstantNode>(type, token.pos, std::string(token.val), std::move(*value));
}

NodePtr Parser::UseVar(const Item& token) {
  for (const std::string& name : vars_) {
    if (name == token.val) {
      return std::make_unique<VariableNode>(token.pos, std::vector<std::string>{name});
    }
  }
  Errorf(fmt::format("undefined variable {}", base::Quote(token.val)));
}

}  // namespace

base::Result<std::unique_ptr<Tree>> Parse(std::string name, std::string_view text,
                                          IsFunction isFunction) {
  auto tree = std::make_unique<Tree>();
  tree->name = std::move(name);
  tree->text = std::string(text);
  try {
    tree->root = Parser(*tree, isFunction).Parse();
  } catch (const ParseFailure& failure) {
    return base::Status::Error(failure.message);
  }
  return tree;
}

}  // namespace verdaline::tmpl::parse
