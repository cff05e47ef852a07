#include "internal/template/parse/parse.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/template/gofmt/strconv.h"
#include "internal/template/parse/lex.h"

namespace verdaline::tmpl::parse {

namespace {

/// The failure that ends a parse; caught at Parse.
struct ParseFailure {
  // The complete message, with the template's name and the line already in front.
  std::string message;
};

/// {{else}} or {{end}}, which end a list.
struct MarkerNode : Node {
  MarkerNode(NodeType t, size_t p) : Node(t, p) {}
  std::string String() const override { return type == NodeType::kElse ? "{{else}}" : "{{end}}"; }
};

// Splits at each dot: "A.B" gives "A" and "B". A name without a dot gives one part, and an empty
// string gives one empty part.
std::vector<std::string> splitFields(std::string_view dotted) {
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
  Item next();
  // Makes the item that next() just returned the next one again. This works because next() leaves
  // the item in its slot of token_.
  void backup() { ++peekCount_; }
  void backup2(const Item& t1);
  void backup3(const Item& t2, const Item& t1);
  Item peek();
  Item nextNonSpace();
  Item peekNonSpace();

  [[noreturn]] void errorf(std::string_view message);
  [[noreturn]] void unexpected(const Item& token, std::string_view context);
  Item expect(ItemType expected, std::string_view context);
  void nest(std::string_view what);

  NodePtr textOrAction();
  NodePtr action();
  NodePtr branch(NodeType type);
  NodePtr elseControl();
  std::pair<std::unique_ptr<ListNode>, NodePtr> itemList();
  std::unique_ptr<PipeNode> pipeline(std::string_view context, ItemType end);
  void declarations(PipeNode& pipe, std::string_view context);
  void checkPipeline(const PipeNode& pipe, std::string_view context);
  std::unique_ptr<CommandNode> command();
  NodePtr operand();
  NodePtr term();
  NodePtr constant(NodeType type, const Item& token, base::Result<gofmt::Value> value);
  NodePtr useVar(const Item& token);

  const std::string& name_;
  Lexer lex_;
  IsFunction isFunction_;
  // Holds the pushed-back items in reverse: the next to be read is token_[peekCount_ - 1], the
  // last is token_[0]. Only the lexer's output goes into token_[0], so that slot is also the
  // newest item read.
  Item token_[3];
  int peekCount_ = 0;
  /// The variables in scope; $ is the data.
  std::vector<std::string> vars_ = {"$"};
  /// The line of the action being parsed, for "... in action started at".
  int actionLine_ = 0;
  // Counts open branches and open parentheses together; see nest().
  int depth_ = 0;
};

Item Parser::next() {
  if (peekCount_ > 0) {
    --peekCount_;
  } else {
    token_[0] = lex_.Next();
  }
  return token_[peekCount_];
}

// Pushes t1 back in front of an item that was already peeked and sits in token_[0]. next() then
// returns t1 first and that item second.
void Parser::backup2(const Item& t1) {
  token_[1] = t1;
  peekCount_ = 2;
}

// The same with two items: next() returns t2, then t1, then the item in token_[0].
void Parser::backup3(const Item& t2, const Item& t1) {  // In reverse order: pushing back.
  token_[1] = t1;
  token_[2] = t2;
  peekCount_ = 3;
}

Item Parser::peek() {
  if (peekCount_ > 0) return token_[peekCount_ - 1];
  peekCount_ = 1;
  token_[0] = lex_.Next();
  return token_[0];
}

Item Parser::nextNonSpace() {
  Item token;
  do {
    token = next();
  } while (token.type == ItemType::kSpace);
  return token;
}

// Drops the blanks for good and pushes back only the item after them, so a caller that cares about
// a blank must call peek() first.
Item Parser::peekNonSpace() {
  Item token = nextNonSpace();
  backup();
  return token;
}

void Parser::errorf(std::string_view message) {
  // The line is that of the newest item taken from the lexer, even when items before it have been
  // pushed back.
  throw ParseFailure{fmt::format("template: {}:{}: {}", name_, token_[0].line, message)};
}

void Parser::unexpected(const Item& token, std::string_view context) {
  if (token.type != ItemType::kError) {
    errorf(fmt::format("unexpected {} in {}", token.String(), context));
  }
  std::string extra;
  if (actionLine_ != 0 && actionLine_ != token.line) {
    bool aboutAction = token.val.ends_with(" action");  // Avoid "action in action".
    extra = fmt::format("{} started at {}:{}", aboutAction ? "" : " in action", name_, actionLine_);
  }
  errorf(fmt::format("{}{}", token.val, extra));
}

Item Parser::expect(ItemType expected, std::string_view context) {
  Item token = nextNonSpace();
  if (token.type != expected) unexpected(token, context);
  return token;
}

void Parser::nest(std::string_view what) {
  // Bounds the recursion, and with it the stack that a deeply nested template can use. Callers
  // lower depth_ again when they finish; after a throw the parser is discarded, so the count no
  // longer matters.
  if (++depth_ > kMaxNesting) errorf(fmt::format("max {} depth exceeded", what));
}

std::unique_ptr<ListNode> Parser::Parse() {
  auto root = std::make_unique<ListNode>(peek().pos);
  while (peek().type != ItemType::kEOF) {
    NodePtr n = textOrAction();
    // At the top level no branch is open, so a marker has nothing to close.
    if (n->type == NodeType::kElse || n->type == NodeType::kEnd) {
      errorf(fmt::format("unexpected {}", n->String()));
    }
    root->nodes.push_back(std::move(n));
  }
  return root;
}

NodePtr Parser::textOrAction() {
  Item token = nextNonSpace();
  if (token.type == ItemType::kText) {
    return std::make_unique<TextNode>(token.pos, std::string(token.val));
  }
  if (token.type != ItemType::kLeftDelim) unexpected(token, "input");
  // Set only while the action itself is read, so that unexpected() can name its line; 0 means no
  // action is open.
  actionLine_ = token.line;
  NodePtr node = action();
  actionLine_ = 0;
  return node;
}

NodePtr Parser::action() {
  Item token = nextNonSpace();
  switch (token.type) {
    case ItemType::kIf: return branch(NodeType::kIf);
    case ItemType::kWith: return branch(NodeType::kWith);
    case ItemType::kElse: return elseControl();
    case ItemType::kEnd:
      // Reads the }} too, so the list's caller continues right behind the action.
      return std::make_unique<MarkerNode>(NodeType::kEnd, expect(ItemType::kRightDelim, "end").pos);
    case ItemType::kBlock:
    case ItemType::kDefine:
    case ItemType::kRange:
    case ItemType::kTemplate: errorf(fmt::format("unexpected {}: not supported", token.String()));
    case ItemType::kBreak:
    case ItemType::kContinue: {
      // Doubled braces are literal in a format string, so this gives {{break}} for the item break.
      std::string action = fmt::format("{{{{{}}}}}", token.val);
      if (Item next = nextNonSpace(); next.type != ItemType::kRightDelim) unexpected(next, action);
      errorf(fmt::format("{} outside {{{{range}}}}", action));
    }
    default: break;
  }
  // The item was no keyword handled above, so it belongs to the pipeline and goes back.
  backup();
  Item first = peek();
  auto pipe = pipeline("command", ItemType::kRightDelim);
  return std::make_unique<ActionNode>(first.pos, first.line, std::move(pipe));
}

NodePtr Parser::branch(NodeType type) {
  std::string_view context = type == NodeType::kIf ? "if" : "with";
  nest("nesting");
  // Taken before the pipeline is parsed, so a variable declared there, as in {{with $x := .A}}, is
  // visible in both lists and gone after {{end}}.
  size_t varsInScope = vars_.size();  // Variables declared inside end at {{end}}.
  auto node = std::make_unique<BranchNode>(type, 0);
  node->pipe = pipeline(context, ItemType::kRightDelim);
  node->pos = node->pipe->pos;
  node->line = node->pipe->line;
  NodePtr marker;
  std::tie(node->list, marker) = itemList();
  if (marker->type == NodeType::kElse) {
    // "{{else if x}}" reads as "{{else}}{{if x}}...{{end}}" with the inner
    // {{end}} shared; the same goes for "{{else with x}}".
    ItemType chained = type == NodeType::kIf ? ItemType::kIf : ItemType::kWith;
    // Only the branch's own keyword chains. In {{if .A}}{{else with .B}} the kWith item is left
    // for itemList(), which fails on it because it wants text or a {{.
    if (peek().type == chained) {
      next();
      node->elseList = std::make_unique<ListNode>(marker->pos);
      // The inner call reads up to the shared {{end}}, so this level must not look for another.
      // Its nest() runs while this branch is still counted, so every link of a long else-if chain
      // adds to the depth.
      node->elseList->nodes.push_back(branch(type));
    } else {
      std::tie(node->elseList, marker) = itemList();
      if (marker->type != NodeType::kEnd) {
        errorf(fmt::format("expected end; found {}", marker->String()));
      }
    }
  }
  vars_.resize(varsInScope);
  --depth_;
  return node;
}

NodePtr Parser::elseControl() {
  Item peek = peekNonSpace();
  // For "{{else if" and "{{else with" the keyword stays for branch() to read.
  if (peek.type == ItemType::kIf || peek.type == ItemType::kWith) {
    // Leaves }} unread, since the condition still comes before it. The blank before the keyword is
    // already dropped, so branch() can test it with a plain peek().
    return std::make_unique<MarkerNode>(NodeType::kElse, peek.pos);
  }
  return std::make_unique<MarkerNode>(NodeType::kElse, expect(ItemType::kRightDelim, "else").pos);
}

std::pair<std::unique_ptr<ListNode>, NodePtr> Parser::itemList() {
  auto list = std::make_unique<ListNode>(peekNonSpace().pos);
  while (peekNonSpace().type != ItemType::kEOF) {
    NodePtr n = textOrAction();
    if (n->type == NodeType::kElse || n->type == NodeType::kEnd) {
      // The marker goes to the caller and not into the list; only branch() can tell whether an
      // {{else}} is allowed here.
      return {std::move(list), std::move(n)};
    }
    list->nodes.push_back(std::move(n));
  }
  errorf("unexpected EOF");
}

// Parses up to and including the item `end`, which is }} for an action and ) for parentheses. Each
// command() consumes the | behind it, so the loop sees the start of the next command or the end.
std::unique_ptr<PipeNode> Parser::pipeline(std::string_view context, ItemType end) {
  Item first = peekNonSpace();
  auto pipe = std::make_unique<PipeNode>(first.pos, first.line);
  declarations(*pipe, context);
  for (;;) {
    Item token = nextNonSpace();
    if (token.type == end) {
      checkPipeline(*pipe, context);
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
        // command() must see this item again as its first operand.
        backup();
        pipe->cmds.push_back(command());
        break;
      default: unexpected(token, context);
    }
  }
}

void Parser::declarations(PipeNode& pipe, std::string_view context) {
  Item v = peekNonSpace();
  if (v.type != ItemType::kVariable) return;
  next();
  // "$x foo" needs three items of look-ahead to tell from "$x := foo".
  Item afterVariable = peek();
  Item next = peekNonSpace();
  if (next.type == ItemType::kAssign || next.type == ItemType::kDeclare) {
    pipe.isAssign = next.type == ItemType::kAssign;
    nextNonSpace();
    // From here on useVar() accepts the name, until the enclosing branch() shrinks vars_ again.
    pipe.decl.emplace_back(v.val);
    vars_.emplace_back(v.val);
  } else if (next.type == ItemType::kChar && next.val == ",") {
    nextNonSpace();
    errorf(fmt::format("too many declarations in {}", context));
  } else if (afterVariable.type == ItemType::kSpace) {
    // The blank has to come back too: in "$x .A" it separates two arguments, and without it
    // operand() would read $x.A.
    backup3(v, afterVariable);
  } else {
    backup2(v);
  }
}

void Parser::checkPipeline(const PipeNode& pipe, std::string_view context) {
  if (pipe.cmds.empty()) errorf(fmt::format("missing value for {}", context));
  // Only the first command may be a constant or dot: the others get the
  // previous command's value as an argument.
  for (size_t i = 1; i < pipe.cmds.size(); ++i) {
    // args[0] exists because command() rejects an empty command. Character constants are kNumber
    // nodes and so are covered. For .x | 3 the loop stops at i = 1 and reports stage 2.
    switch (pipe.cmds[i]->args[0]->type) {
      case NodeType::kBool:
      case NodeType::kDot:
      case NodeType::kNil:
      case NodeType::kNumber:
      case NodeType::kString:
        errorf(fmt::format("non executable command in pipeline stage {}", i + 1));
      default: break;
    }
  }
}

std::unique_ptr<CommandNode> Parser::command() {
  auto cmd = std::make_unique<CommandNode>(peekNonSpace().pos);
  for (;;) {
    peekNonSpace();  // Skips leading blanks.
    // The result is null when blanks came before a |, a ) or }}; that item is then read below.
    if (NodePtr arg = operand()) cmd->args.push_back(std::move(arg));
    Item token = next();
    if (token.type == ItemType::kSpace) continue;
    if (token.type == ItemType::kRightDelim || token.type == ItemType::kRightParen) {
      // The closing item is left for pipeline(), which checks that it is the one it wants; a | is
      // consumed here.
      backup();
    } else if (token.type != ItemType::kPipe) {
      // Operands need a blank between them, so one that directly follows another ends up here. So
      // does a lexical error, whose message unexpected() then reports.
      unexpected(token, "operand");
    }
    break;
  }
  if (cmd->args.empty()) errorf("empty command");
  return cmd;
}

NodePtr Parser::operand() {
  NodePtr node = term();
  // Uses peek() and not peekNonSpace() because a blank ends the operand: .x.y is one operand, .x
  // .y are two.
  if (!node || peek().type != ItemType::kField) return node;
  auto chain = std::make_unique<ChainNode>(peek().pos, nullptr);
  while (peek().type == ItemType::kField) chain->field.emplace_back(next().val.substr(1));
  // Fields on a field or a variable extend it; constants have no fields.
  switch (node->type) {
    case NodeType::kField:
    case NodeType::kVariable: {
      auto& ident = node->type == NodeType::kField ? static_cast<FieldNode&>(*node).ident
                                                   : static_cast<VariableNode&>(*node).ident;
      ident.insert(ident.end(), chain->field.begin(), chain->field.end());
      // The position moves to the first added field: in {{$x.A}} the variable starts at 2, but the
      // node reports 4.
      node->pos = chain->pos;
      return node;
    }
    case NodeType::kBool:
    case NodeType::kString:
    case NodeType::kNumber:
    case NodeType::kNil:
    case NodeType::kDot:
      errorf(fmt::format("unexpected . after term {}", base::Quote(node->String())));
    // What remains is a function name or a parenthesised pipeline, which cannot hold fields itself
    // and so is wrapped in the chain.
    default: chain->node = std::move(node); return chain;
  }
}

// Reads one operand without the fields that may follow it. Returns null, with the item pushed
// back, if the next item cannot start an operand.
NodePtr Parser::term() {
  Item token = nextNonSpace();
  switch (token.type) {
    case ItemType::kIdentifier:
      if (!isFunction_(token.val)) {
        errorf(fmt::format("function {} not defined", base::Quote(token.val)));
      }
      return std::make_unique<IdentifierNode>(token.pos, std::string(token.val));
    case ItemType::kDot: return std::make_unique<DotNode>(token.pos);
    case ItemType::kNil: return std::make_unique<NilNode>(token.pos);
    case ItemType::kVariable: return useVar(token);
    case ItemType::kField:
      return std::make_unique<FieldNode>(token.pos, splitFields(token.val.substr(1)));
    case ItemType::kBool:
      return constant(NodeType::kBool, token, gofmt::Value::Bool(token.val == "true"));
    case ItemType::kCharConstant: {
      // A character constant becomes an integer constant. A failed conversion goes through
      // constant() as well, so bad literals of each kind are reported in one place.
      base::Result<int64_t> rune = gofmt::UnquoteChar(token.val);
      if (!rune.ok()) return constant(NodeType::kNumber, token, rune.status());
      return constant(NodeType::kNumber, token, gofmt::Value::Int(*rune));
    }
    case ItemType::kComplex:
      errorf(fmt::format("complex number {} not supported", base::Quote(token.val)));
    case ItemType::kNumber: {
      base::Result<int64_t> number = gofmt::ParseNumber(token.val);
      if (!number.ok()) return constant(NodeType::kNumber, token, number.status());
      return constant(NodeType::kNumber, token, gofmt::Value::Int(*number));
    }
    case ItemType::kLeftParen: {
      nest("expression");
      NodePtr pipe = pipeline("parenthesized pipeline", ItemType::kRightParen);
      // Closes the level opened by nest(), so parentheses side by side do not add up.
      --depth_;
      return pipe;
    }
    case ItemType::kString:
    case ItemType::kRawString: {
      base::Result<std::string> text = gofmt::UnquoteString(token.val);
      if (!text.ok()) return constant(NodeType::kString, token, text.status());
      return constant(NodeType::kString, token, gofmt::Value::String(std::move(*text)));
    }
    default: backup(); return nullptr;
  }
}

NodePtr Parser::constant(NodeType type, const Item& token, base::Result<gofmt::Value> value) {
  if (!value.ok()) errorf(value.status().message());
  // Keeps the text as written next to the value, so a message shows 0x14 and not 20.
  return std::make_unique<ConstantNode>(type, token.pos, std::string(token.val), std::move(*value));
}

NodePtr Parser::useVar(const Item& token) {
  // The list starts with $ and branch() never shrinks it below the size it found, so $ is always
  // defined.
  for (const std::string& name : vars_) {
    if (name == token.val) {
      return std::make_unique<VariableNode>(token.pos, std::vector<std::string>{name});
    }
  }
  errorf(fmt::format("undefined variable {}", base::Quote(token.val)));
}

}  // namespace

base::Result<std::unique_ptr<Tree>> Parse(std::string name, std::string_view text,
                                          IsFunction isFunction) {
  auto tree = std::make_unique<Tree>();
  // The tree gets its own copies before parsing starts: the parser keeps a reference to the name,
  // and the lexer's items are views into the text. The tree is on the heap, so both stay in place
  // when the pointer is returned.
  tree->name = std::move(name);
  tree->text = std::string(text);
  try {
    tree->root = Parser(*tree, isFunction).Parse();
  } catch (const ParseFailure& failure) {
    // The partly built tree is freed on return. Only ParseFailure is caught; other exceptions pass
    // through to the caller.
    return base::Status::Error(failure.message);
  }
  return tree;
}

}  // namespace verdaline::tmpl::parse
