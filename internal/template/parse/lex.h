// The lexer of the template language. It splits a template into items: runs
// of text, the delimiters {{ and }}, and the words inside an action. It trims
// the text beside a {{- or -}} trim marker and drops comments. Items are
// produced one at a time, as the parser asks for them; a lexical error is an
// item too, after which only EOF follows. Go's text/template/parse/lex.go.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace verdaline::tmpl::parse {

/// The kinds of item.
enum class ItemType {
  kError,         // A lexical error; the value is the message.
  kBool,          // true or false.
  kChar,          // A printable character with no meaning of its own: , @ ...
  kCharConstant,  // A character constant such as 'a'.
  kComplex,       // A complex number such as 1+2i.
  kAssign,        // =
  kDeclare,       // :=
  kEOF,
  kField,       // .Name
  kIdentifier,  // A function name.
  kLeftDelim,   // {{
  kLeftParen,
  kNumber,
  kPipe,  // |
  kRawString,
  kRightDelim,  // }}
  kRightParen,
  kSpace,  // A run of blanks inside an action.
  kString,
  kText,      // Text outside actions.
  kVariable,  // $ or $name.
  // Keywords follow.
  kKeyword,
  kBlock,
  kBreak,
  kContinue,
  kDot,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kNil,
  kRange,
  kTemplate,
  kWith,
};

/// One item: its kind, its text, and where it starts.
struct Item {
  ItemType type = ItemType::kEOF;
  /// The byte offset of the item in the template.
  size_t pos = 0;
  /// The item's text; for kError the message.
  std::string_view val;
  /// The line the item starts on, from 1.
  int line = 1;

  /// The item as messages show it, as Go does: EOF, <keyword>, or quoted.
  std::string String() const;
};

/// Splits a template into items.
class Lexer {
 public:
  /// `input` must outlive the lexer and the items it returns.
  explicit Lexer(std::string_view input) : input_(input) {}
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  /// The next item; EOF at the end and after an error.
  Item Next();

 private:
  enum class State {
    kDone,
    kText,
    kLeftDelim,
    kComment,
    kRightDelim,
    kInsideAction,
    kSpace,
    kQuote,
    kRawQuote,
    kChar,
    kVariable,
    kField,
    kNumber,
    kIdentifier,
  };

  State run(State state);
  State lexText();
  State lexLeftDelim();
  State lexComment();
  State lexRightDelim();
  State lexInsideAction();
  State lexSpace();
  State lexQuote(char quote, ItemType type, std::string_view unterminated);
  State lexRawQuote();
  State lexFieldOrVariable(ItemType type);
  State lexNumber();
  State lexIdentifier();

  int nextRune();
  int peekRune();
  void backup();
  bool accept(std::string_view valid);
  void acceptRun(std::string_view valid);
  bool scanNumber();
  bool atTerminator();
  /// Whether the input continues with }} (trim says whether with " -}}").
  bool atRightDelim(bool* trim);
  void ignore();
  Item thisItem(ItemType type);
  State emit(ItemType type);
  State emitItem(const Item& item);
  State errorf(std::string message);

  std::string_view input_;
  size_t start_ = 0;
  size_t pos_ = 0;
  int line_ = 1;
  int startLine_ = 1;
  bool atEOF_ = false;
  bool insideAction_ = false;
  int parenDepth_ = 0;
  Item item_;
  std::string error_;
};

}  // namespace verdaline::tmpl::parse
