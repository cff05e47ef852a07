/*
 * Splits a template's text into items, one for each call to Next. A small state machine runs until
 * one of its states stores an item; whether the lexer is inside an action is remembered between
 * calls and decides where the next call starts. Each state moves the read position forward from
 * the start of the pending item, then either emits that span or drops it. Line numbers are kept in
 * step throughout: reading rune by rune counts newlines as it goes, while code that jumps ahead
 * must count them itself. After an error the input is emptied, so later calls give the end of
 * input.
 */
#include "internal/template/parse/lex.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/base/utf8.h"

namespace verdaline::tmpl::parse {

namespace {

constexpr int kEof = -1;
constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr std::string_view kSpaceChars = " \t\r\n";
constexpr size_t kTrimMarkerLen = 2;  // A dash and one blank.

bool isSpace(int r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

/// Letters, digits and the underscore. Names are ASCII only: a non-ASCII
/// letter is a lexical error here, where Go would accept it in a name.
bool isAlphaNumeric(int r) {
  return r == '_' || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
}

// The blank is what separates a trim marker from a sign: {{- 3}} trims, {{-3}} holds the number
// -3.
bool hasLeftTrimMarker(std::string_view s) { return s.size() >= 2 && s[0] == '-' && isSpace(s[1]); }

bool hasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && isSpace(s[0]) && s[1] == '-';
}

size_t leftTrimLength(std::string_view s) {
  size_t n = s.find_first_not_of(kSpaceChars);
  return n == std::string_view::npos ? s.size() : n;
}

size_t rightTrimLength(std::string_view s) {
  size_t n = s.find_last_not_of(kSpaceChars);
  return n == std::string_view::npos ? s.size() : s.size() - n - 1;
}

int countNewlines(std::string_view s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

/// The width of the rune that ends `s`, as Go's utf8.DecodeLastRune finds it.
std::pair<int, size_t> lastRune(std::string_view s) {
  auto last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return {last, 1};
  // A UTF-8 sequence has at most four bytes, so the search for its first byte goes back no more
  // than three from the last.
  size_t lim = s.size() >= 4 ? s.size() - 4 : 0;
  size_t start = s.size() - 1;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  auto [rune, len] = base::DecodeRune(s.substr(start));
  // The decoded rune must end exactly where `s` ends; otherwise the last byte is stray and counts
  // as one bad rune of width 1.
  if (rune < 0 || start + len != s.size()) return {base::kRuneError, 1};
  return {rune, len};
}

ItemType keyword(std::string_view word) {
  static constexpr std::pair<std::string_view, ItemType> kKeywords[] = {
      {"block", ItemType::kBlock},
      {"break", ItemType::kBreak},
      {"continue", ItemType::kContinue},
      {"define", ItemType::kDefine},
      {"else", ItemType::kElse},
      {"end", ItemType::kEnd},
      {"if", ItemType::kIf},
      {"nil", ItemType::kNil},
      {"range", ItemType::kRange},
      {"template", ItemType::kTemplate},
      {"with", ItemType::kWith},
  };
  for (const auto& [name, type] : kKeywords) {
    if (word == name) return type;
  }
  return ItemType::kIdentifier;
}

}  // namespace

std::string Item::String() const {
  if (type == ItemType::kEOF) return "EOF";
  if (type == ItemType::kError) return std::string(val);
  // Relies on the order of ItemType: the keyword types come after kKeyword, so an if shows as
  // <if>.
  if (type > ItemType::kKeyword) return fmt::format("<{}>", val);
  // The test counts bytes but the cut counts runes, so six two-byte letters are all kept and still
  // get the dots. The step of at least 1 keeps the loop moving.
  if (val.size() > 10) {
    size_t end = 0;
    for (int runes = 0; runes < 10 && end < val.size(); ++runes) {
      end += std::max<size_t>(1, base::DecodeRune(val.substr(end)).second);
    }
    return fmt::format("{}...", base::Quote(val.substr(0, end)));
  }
  return base::Quote(val);
}

// States that produce no item, such as a comment, lead on to another state, so one call may pass
// over several of them. An item's text is a view into the input, or into error_ for an error.
Item Lexer::Next() {
  item_ = Item{ItemType::kEOF, pos_, "EOF", startLine_};
  State state = insideAction_ ? State::kInsideAction : State::kText;
  while (state != State::kDone) state = run(state);
  return item_;
}

Lexer::State Lexer::run(State state) {
  switch (state) {
    case State::kDone: break;
    case State::kText: return lexText();
    case State::kLeftDelim: return lexLeftDelim();
    case State::kComment: return lexComment();
    case State::kRightDelim: return lexRightDelim();
    case State::kInsideAction: return lexInsideAction();
    case State::kSpace: return lexSpace();
    case State::kQuote: return lexQuote('"', ItemType::kString, "unterminated quoted string");
    case State::kRawQuote: return lexRawQuote();
    case State::kChar:
      return lexQuote('\'', ItemType::kCharConstant, "unterminated character constant");
    case State::kVariable:
      if (atTerminator()) return emit(ItemType::kVariable);  // A lone $.
      return lexFieldOrVariable(ItemType::kVariable);
    case State::kField: return lexFieldOrVariable(ItemType::kField);
    case State::kNumber: return lexNumber();
    case State::kIdentifier: return lexIdentifier();
  }
  return State::kDone;
}

// At the end the position stays put and atEOF_ is set, which tells backup that there is nothing to
// undo.
int Lexer::nextRune() {
  if (pos_ >= input_.size()) {
    atEOF_ = true;
    return kEof;
  }
  auto [rune, len] = base::DecodeRune(input_.substr(pos_));
  if (rune < 0) rune = base::kRuneError;
  pos_ += len;
  if (rune == '\n') ++line_;
  return rune;
}

int Lexer::peekRune() {
  int r = nextRune();
  backup();
  return r;
}

// Steps back over one rune and takes back its newline, undoing nextRune. After a read at the end
// it just clears the flag.
void Lexer::backup() {
  if (!atEOF_ && pos_ > 0) {
    auto [rune, len] = lastRune(input_.substr(0, pos_));
    pos_ -= len;
    if (rune == '\n') --line_;
  }
  atEOF_ = false;
}

bool Lexer::accept(std::string_view valid) {
  int r = nextRune();
  // The range test comes first because kEof and non-ASCII runes would be cut down to some
  // unrelated char by the cast.
  if (r >= 0 && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) {
    return true;
  }
  backup();
  return false;
}

void Lexer::acceptRun(std::string_view valid) {
  while (accept(valid)) {
  }
}

// Counts the newlines of the dropped span, so it is meant for text skipped by moving pos_
// directly. After nextRune has passed a newline, calling this would count it twice.
void Lexer::ignore() {
  line_ += countNewlines(input_.substr(start_, pos_ - start_));
  start_ = pos_;
  startLine_ = line_;
}

// Does not count newlines: line_ must already be right for pos_, as it becomes the line of the
// next item.
Item Lexer::thisItem(ItemType type) {
  Item item{type, start_, input_.substr(start_, pos_ - start_), startLine_};
  start_ = pos_;
  startLine_ = line_;
  return item;
}

Lexer::State Lexer::emit(ItemType type) { return emitItem(thisItem(type)); }

Lexer::State Lexer::emitItem(const Item& item) {
  item_ = item;
  return State::kDone;
}

Lexer::State Lexer::errorf(std::string message) {
  // Stored in the lexer because the item holds only a view of the message.
  error_ = std::move(message);
  item_ = Item{ItemType::kError, start_, error_, startLine_};
  // Only EOF follows an error.
  start_ = pos_ = 0;
  input_ = input_.substr(0, 0);
  // Without this the next call would start inside an action and report an unclosed action instead
  // of the end.
  insideAction_ = false;
  return State::kDone;
}

// Leaves pos_ alone. When `trim` is set, the caller has to skip the blank and dash before the
// delimiter itself.
bool Lexer::atRightDelim(bool* trim) {
  std::string_view rest = input_.substr(pos_);
  *trim = hasRightTrimMarker(rest) && rest.substr(kTrimMarkerLen).starts_with(kRightDelim);
  return *trim || rest.starts_with(kRightDelim);
}

bool Lexer::atTerminator() {
  int r = peekRune();
  if (isSpace(r)) return true;
  switch (r) {
    case kEof:
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(': return true;
    // A single } does not end a word; both braces are needed.
    default: return input_.substr(pos_).starts_with(kRightDelim);
  }
}

Lexer::State Lexer::lexText() {
  size_t x = input_.find(kLeftDelim, pos_);
  if (x == std::string_view::npos) {
    pos_ = input_.size();
    if (pos_ == start_) return emit(ItemType::kEOF);
    // The search jumped over these newlines, so they are counted before the item is cut.
    line_ += countNewlines(input_.substr(start_, pos_ - start_));
    return emit(ItemType::kText);
  }
  if (x > pos_) {
    pos_ = x;
    size_t trim = 0;
    if (hasLeftTrimMarker(input_.substr(pos_ + kLeftDelim.size()))) {
      trim = rightTrimLength(input_.substr(start_, pos_ - start_));
    }
    pos_ -= trim;
    line_ += countNewlines(input_.substr(start_, pos_ - start_));
    Item text = thisItem(ItemType::kText);
    pos_ += trim;
    ignore();
    // Text that was all blanks yields no item, and the same call goes on to the delimiter.
    if (!text.val.empty()) return emitItem(text);
  }
  return State::kLeftDelim;
}

Lexer::State Lexer::lexLeftDelim() {
  pos_ += kLeftDelim.size();
  // Looked at before anything is emitted, because a comment, with or without a trim marker,
  // produces no delimiter item.
  size_t afterMarker = hasLeftTrimMarker(input_.substr(pos_)) ? kTrimMarkerLen : 0;
  if (input_.substr(pos_ + afterMarker).starts_with(kLeftComment)) {
    pos_ += afterMarker;
    ignore();
    return State::kComment;
  }
  // Taken before the marker is skipped, so the item is {{ alone.
  Item delim = thisItem(ItemType::kLeftDelim);
  insideAction_ = true;
  pos_ += afterMarker;
  ignore();
  parenDepth_ = 0;
  return emitItem(delim);
}

Lexer::State Lexer::lexComment() {
  // Skipping the opening mark first keeps its star from also serving as the start of the closing
  // mark.
  pos_ += kLeftComment.size();
  size_t x = input_.find(kRightComment, pos_);
  if (x == std::string_view::npos) return errorf("unclosed comment");
  pos_ = x + kRightComment.size();
  bool trim = false;
  // The closing delimiter, or its trimming form, must follow at once; a blank without a dash is an
  // error.
  if (!atRightDelim(&trim)) return errorf("comment ends before closing delimiter");
  ignore();
  if (trim) pos_ += kTrimMarkerLen;
  pos_ += kRightDelim.size();
  // Trimming also removes the blanks at the start of the text that follows; the ignore below
  // counts their newlines.
  if (trim) pos_ += leftTrimLength(input_.substr(pos_));
  ignore();
  return State::kText;
}

Lexer::State Lexer::lexRightDelim() {
  bool trim = false;
  // lexInsideAction has already found the delimiter; this call just learns whether it trims.
  atRightDelim(&trim);
  if (trim) {
    pos_ += kTrimMarkerLen;
    ignore();
  }
  pos_ += kRightDelim.size();
  Item delim = thisItem(ItemType::kRightDelim);
  if (trim) {
    pos_ += leftTrimLength(input_.substr(pos_));
    ignore();
  }
  insideAction_ = false;
  return emitItem(delim);
}

Lexer::State Lexer::lexInsideAction() {
  bool trim = false;
  if (atRightDelim(&trim)) {
    if (parenDepth_ == 0) return State::kRightDelim;
    return errorf("unclosed left paren");
  }
  int r = nextRune();
  if (r == kEof) return errorf("unclosed action");
  if (isSpace(r)) {
    backup();  // The blank may start a " -}}".
    return State::kSpace;
  }
  switch (r) {
    case '=': return emit(ItemType::kAssign);
    case ':':
      // A colon has no meaning of its own here, so it must be followed by an equals sign.
      if (nextRune() != '=') return errorf("expected :=");
      return emit(ItemType::kDeclare);
    case '|': return emit(ItemType::kPipe);
    case '"': return State::kQuote;
    case '`': return State::kRawQuote;
    case '$': return State::kVariable;
    case '\'': return State::kChar;
    case '(': ++parenDepth_; return emit(ItemType::kLeftParen);
    case ')': --parenDepth_; return emit(ItemType::kRightParen);
    case '.':
      // ".Field", or a number such as .5.
      if (pos_ < input_.size() && (input_[pos_] < '0' || input_[pos_] > '9')) return State::kField;
      // Gives the point back so that scanNumber reads the number from its start.
      backup();
      return State::kNumber;
    default: break;
  }
  if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
    backup();
    return State::kNumber;
  }
  if (isAlphaNumeric(r)) {
    backup();
    return State::kIdentifier;
  }
  // Other visible ASCII, such as a comma, becomes an item of its own and is left to the parser to
  // judge.
  if (r < 0x7F && r > ' ') return emit(ItemType::kChar);
  return errorf(fmt::format("unrecognized character in action: {}", base::RuneName(r)));
}

Lexer::State Lexer::lexSpace() {
  int spaces = 0;
  while (isSpace(peekRune())) {
    nextRune();
    ++spaces;
  }
  // A blank followed by "-}}" belongs to the closing trim marker.
  std::string_view lastSpace = input_.substr(pos_ - 1);
  if (hasRightTrimMarker(lastSpace) && lastSpace.substr(kTrimMarkerLen).starts_with(kRightDelim)) {
    backup();
    // The only blank belongs to the marker, so there is no space item. With more blanks, the
    // earlier ones are emitted and the next call begins at the marker.
    if (spaces == 1) return State::kInsideAction;
  }
  return emit(ItemType::kSpace);
}

// The opening quote has been read. A backslash takes the next rune with it, so an escaped quote
// does not end the literal; whether the escape is valid is not checked here.
Lexer::State Lexer::lexQuote(char quote, ItemType type, std::string_view unterminated) {
  for (;;) {
    int r = nextRune();
    if (r == '\\') {
      r = nextRune();
      if (r != kEof && r != '\n') continue;
    }
    if (r == kEof || r == '\n') return errorf(std::string(unterminated));
    if (r == quote) return emit(type);
  }
}

// Line breaks are allowed here. The item still carries the line on which it opened.
Lexer::State Lexer::lexRawQuote() {
  for (;;) {
    int r = nextRune();
    if (r == kEof) return errorf("unterminated raw quoted string");
    if (r == '`') return emit(ItemType::kRawString);
  }
}

Lexer::State Lexer::lexFieldOrVariable(ItemType type) {
  // Nothing follows the point or dollar sign, so a point by itself is kDot.
  if (atTerminator()) return emit(type == ItemType::kVariable ? type : ItemType::kDot);
  int r;
  while (isAlphaNumeric(r = nextRune())) {
  }
  backup();
  // `r` still holds the rune that ended the name, even though backup has returned it to the input.
  // A second point is a terminator, so .a.b becomes two fields.
  if (!atTerminator()) return errorf(fmt::format("bad character {}", base::RuneName(r)));
  return emit(type);
}

// Finds where a number ends without fully checking it: 1__0, 08 and 1e all pass. A false return
// means a letter, digit or underscore follows directly.
bool Lexer::scanNumber() {
  accept("+-");
  std::string_view digits = "0123456789_";
  if (accept("0")) {
    if (accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else if (accept("oO")) {
      digits = "01234567_";
    } else if (accept("bB")) {
      digits = "01_";
    }
  }
  acceptRun(digits);
  if (accept(".")) acceptRun(digits);
  // The length tells which digit set is in use: 11 is decimal, which takes an e exponent, and 23
  // is hex, which takes p.
  if (digits.size() == 11 && accept("eE")) {
    accept("+-");
    acceptRun("0123456789_");
  }
  if (digits.size() == 23 && accept("pP")) {
    accept("+-");
    acceptRun("0123456789_");
  }
  accept("i");
  if (isAlphaNumeric(peekRune())) {
    // Takes the offending rune in, so that the message for 3k shows "3k" and not just "3".
    nextRune();
    return false;
  }
  return true;
}

Lexer::State Lexer::lexNumber() {
  auto bad = [&] {
    return errorf(
        fmt::format("bad number syntax: {}", base::Quote(input_.substr(start_, pos_ - start_))));
  };
  if (!scanNumber()) return bad();
  int sign = peekRune();
  if (sign == '+' || sign == '-') {  // A complex number: 1+2i.
    // The second part must be imaginary, so 1+2 written without blanks is an error.
    if (!scanNumber() || input_[pos_ - 1] != 'i') return bad();
    return emit(ItemType::kComplex);
  }
  return emit(ItemType::kNumber);
}

// The whole word is read before it is looked up, so a name such as iffy is not mistaken for the
// keyword if.
Lexer::State Lexer::lexIdentifier() {
  int r;
  while (isAlphaNumeric(r = nextRune())) {
  }
  backup();
  if (!atTerminator()) return errorf(fmt::format("bad character {}", base::RuneName(r)));
  std::string_view word = input_.substr(start_, pos_ - start_);
  ItemType type = keyword(word);
  if (type == ItemType::kIdentifier && (word == "true" || word == "false")) type = ItemType::kBool;
  return emit(type);
}

}  // namespace verdaline::tmpl::parse
