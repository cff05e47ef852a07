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

bool IsSpace(int r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

/// Letters, digits and the underscore. Names are ASCII only: a non-ASCII
/// letter is a lexical error here, where Go would accept it in a name.
bool IsAlphaNumeric(int r) {
  return r == '_' || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
}

bool HasLeftTrimMarker(std::string_view s) { return s.size() >= 2 && s[0] == '-' && IsSpace(s[1]); }

bool HasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && IsSpace(s[0]) && s[1] == '-';
}

size_t LeftTrimLength(std::string_view s) {
  size_t n = s.find_first_not_of(kSpaceChars);
  return n == std::string_view::npos ? s.size() : n;
}

size_t RightTrimLength(std::string_view s) {
  size_t n = s.find_last_not_of(kSpaceChars);
  return n == std::string_view::npos ? s.size() : s.size() - n - 1;
}

int CountNewlines(std::string_view s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

/// The width of the rune that ends `s`, as Go's utf8.DecodeLastRune finds it.
std::pair<int, size_t> LastRune(std::string_view s) {
  auto last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return {last, 1};
  size_t lim = s.size() >= 4 ? s.size() - 4 : 0;
  size_t start = s.size() - 1;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  auto [rune, len] = base::DecodeRune(s.substr(start));
  if (rune < 0 || start + len != s.size()) return {base::kRuneError, 1};
  return {rune, len};
}

ItemType Keyword(std::string_view word) {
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
  if (type > ItemType::kKeyword) return fmt::format("<{}>", val);
  if (val.size() > 10) {
    size_t end = 0;
    for (int runes = 0; runes < 10 && end < val.size(); ++runes) {
      end += std::max<size_t>(1, base::DecodeRune(val.substr(end)).second);
    }
    return fmt::format("{}...", base::Quote(val.substr(0, end)));
  }
  return base::Quote(val);
}

Item Lexer::Next() {
  item_ = Item{ItemType::kEOF, pos_, "EOF", startLine_};
  State state = insideAction_ ? State::kInsideAction : State::kText;
  while (state != State::kDone) state = Run(state);
  return item_;
}

Lexer::State Lexer::Run(State state) {
  switch (state) {
    case State::kDone: break;
    case State::kText: return LexText();
    case State::kLeftDelim: return LexLeftDelim();
    case State::kComment: return LexComment();
    case State::kRightDelim: return LexRightDelim();
    case State::kInsideAction: return LexInsideAction();
    case State::kSpace: return LexSpace();
    case State::kQuote: return LexQuote('"', ItemType::kString, "unterminated quoted string");
    case State::kRawQuote: return LexRawQuote();
    case State::kChar:
      return LexQuote('\'', ItemType::kCharConstant, "unterminated character constant");
    case State::kVariable:
      if (AtTerminator()) return Emit(ItemType::kVariable);  // A lone $.
      return LexFieldOrVariable(ItemType::kVariable);
    case State::kField: return LexFieldOrVariable(ItemType::kField);
    case State::kNumber: return LexNumber();
    case State::kIdentifier: return LexIdentifier();
  }
  return State::kDone;
}

int Lexer::NextRune() {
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

int Lexer::PeekRune() {
  int r = NextRune();
  Backup();
  return r;
}

void Lexer::Backup() {
  if (!atEOF_ && pos_ > 0) {
    auto [rune, len] = LastRune(input_.substr(0, pos_));
    pos_ -= len;
    if (rune == '\n') --line_;
  }
  atEOF_ = false;
}

bool Lexer::Accept(std::string_view valid) {
  int r = NextRune();
  if (r >= 0 && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) {
    return true;
  }
  Backup();
  return false;
}

void Lexer::AcceptRun(std::string_view valid) {
  while (Accept(valid)) {
  }
}

void Lexer::Ignore() {
  line_ += CountNewlines(input_.substr(start_, pos_ - start_));
  start_ = pos_;
  startLine_ = line_;
}

Item Lexer::ThisItem(ItemType type) {
  Item item{type, start_, input_.substr(start_, pos_ - start_), startLine_};
  start_ = pos_;
  startLine_ = line_;
  return item;
}

Lexer::State Lexer::Emit(ItemType type) { return EmitItem(ThisItem(type)); }

Lexer::State Lexer::EmitItem(const Item& item) {
  item_ = item;
  return State::kDone;
}

Lexer::State Lexer::Errorf(std::string message) {
  error_ = std::move(message);
  item_ = Item{ItemType::kError, start_, error_, startLine_};
  // Only EOF follows an error.
  start_ = pos_ = 0;
  input_ = input_.substr(0, 0);
  insideAction_ = false;
  return State::kDone;
}

bool Lexer::AtRightDelim(bool* trim) {
  std::string_view rest = input_.substr(pos_);
  *trim = HasRightTrimMarker(rest) && rest.substr(kTrimMarkerLen).starts_with(kRightDelim);
  return *trim || rest.starts_with(kRightDelim);
}

bool Lexer::AtTerminator() {
  int r = PeekRune();
  if (IsSpace(r)) return true;
  switch (r) {
    case kEof:
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(': return true;
    default: return input_.substr(pos_).starts_with(kRightDelim);
  }
}

Lexer::State Lexer::LexText() {
  size_t x = input_.find(kLeftDelim, pos_);
  if (x == std::string_view::npos) {
    pos_ = input_.size();
    if (pos_ == start_) return Emit(ItemType::kEOF);
    line_ += CountNewlines(input_.substr(start_, pos_ - start_));
    return Emit(ItemType::kText);
  }
  if (x > pos_) {
    pos_ = x;
    size_t trim = 0;
    if (HasLeftTrimMarker(input_.substr(pos_ + kLeftDelim.size()))) {
      trim = RightTrimLength(input_.substr(start_, pos_ - start_));
    }
    pos_ -= trim;
    line_ += CountNewlines(input_.substr(start_, pos_ - start_));
    Item text = ThisItem(ItemType::kText);
    pos_ += trim;
    Ignore();
    if (!text.val.empty()) return EmitItem(text);
  }
  return State::kLeftDelim;
}

Lexer::State Lexer::LexLeftDelim() {
  pos_ += kLeftDelim.size();
  size_t afterMarker = HasLeftTrimMarker(input_.substr(pos_)) ? kTrimMarkerLen : 0;
  if (input_.substr(pos_ + afterMarker).starts_with(kLeftComment)) {
    pos_ += afterMarker;
    Ignore();
    return State::kComment;
  }
  Item delim = ThisItem(ItemType::kLeftDelim);
  insideAction_ = true;
  pos_ += afterMarker;
  Ignore();
  parenDepth_ = 0;
  return EmitItem(delim);
}

Lexer::State Lexer::LexComment() {
  pos_ += kLeftComment.size();
  size_t x = input_.find(kRightComment, pos_);
  if (x == std::string_view::npos) return Errorf("unclosed comment");
  pos_ = x + kRightComment.size();
  bool trim = false;
  if (!AtRightDelim(&trim)) return Errorf("comment ends before closing delimiter");
  Ignore();
  if (trim) pos_ += kTrimMarkerLen;
  pos_ += kRightDelim.size();
  if (trim) pos_ += LeftTrimLength(input_.substr(pos_));
  Ignore();
  return State::kText;
}

Lexer::State Lexer::LexRightDelim() {
  bool trim = false;
  AtRightDelim(&trim);
  if (trim) {
    pos_ += kTrimMarkerLen;
    Ignore();
  }
  pos_ += kRightDelim.size();
  Item delim = ThisItem(ItemType::kRightDelim);
  if (trim) {
    pos_ += LeftTrimLength(input_.substr(pos_));
    Ignore();
  }
  insideAction_ = false;
  return EmitItem(delim);
}

Lexer::State Lexer::LexInsideAction() {
  bool trim = false;
  if (AtRightDelim(&trim)) {
    if (parenDepth_ == 0) return State::kRightDelim;
    return Errorf("unclosed left paren");
  }
  int r = NextRune();
  if (r == kEof) return Errorf("unclosed action");
  if (IsSpace(r)) {
    Backup();  // The blank may start a " -}}".
    return State::kSpace;
  }
  switch (r) {
    case '=': return Emit(ItemType::kAssign);
    case ':':
      if (NextRune() != '=') return Errorf("expected :=");
      return Emit(ItemType::kDeclare);
    case '|': return Emit(ItemType::kPipe);
    case '"': return State::kQuote;
    case '`': return State::kRawQuote;
    case '$': return State::kVariable;
    case '\'': return State::kChar;
    case '(': ++parenDepth_; return Emit(ItemType::kLeftParen);
    case ')': --parenDepth_; return Emit(ItemType::kRightParen);
    case '.':
      // ".Field", or a number such as .5.
      if (pos_ < input_.size() && (input_[pos_] < '0' || input_[pos_] > '9')) return State::kField;
      Backup();
      return State::kNumber;
    default: break;
  }
  if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
    Backup();
    return State::kNumber;
  }
  if (IsAlphaNumeric(r)) {
    Backup();
    return State::kIdentifier;
  }
  if (r < 0x7F && r > ' ') return Emit(ItemType::kChar);
  return Errorf(fmt::format("unrecognized character in action: {}", base::RuneName(r)));
}

Lexer::State Lexer::LexSpace() {
  int spaces = 0;
  while (IsSpace(PeekRune())) {
    NextRune();
    ++spaces;
  }
  // A blank followed by "-}}" belongs to the closing trim marker.
  std::string_view lastSpace = input_.substr(pos_ - 1);
  if (HasRightTrimMarker(lastSpace) && lastSpace.substr(kTrimMarkerLen).starts_with(kRightDelim)) {
    Backup();
    if (spaces == 1) return State::kInsideAction;
  }
  return Emit(ItemType::kSpace);
}

Lexer::State Lexer::LexQuote(char quote, ItemType type, std::string_view unterminated) {
  for (;;) {
    int r = NextRune();
    if (r == '\\') {
      r = NextRune();
      if (r != kEof && r != '\n') continue;
    }
    if (r == kEof || r == '\n') return Errorf(std::string(unterminated));
    if (r == quote) return Emit(type);
  }
}

Lexer::State Lexer::LexRawQuote() {
  for (;;) {
    int r = NextRune();
    if (r == kEof) return Errorf("unterminated raw quoted string");
    if (r == '`') return Emit(ItemType::kRawString);
  }
}

Lexer::State Lexer::LexFieldOrVariable(ItemType type) {
  if (AtTerminator()) return Emit(type == ItemType::kVariable ? type : ItemType::kDot);
  int r;
  while (IsAlphaNumeric(r = NextRune())) {
  }
  Backup();
  if (!AtTerminator()) return Errorf(fmt::format("bad character {}", base::RuneName(r)));
  return Emit(type);
}

bool Lexer::ScanNumber() {
  Accept("+-");
  std::string_view digits = "0123456789_";
  if (Accept("0")) {
    if (Accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else if (Accept("oO")) {
      digits = "01234567_";
    } else if (Accept("bB")) {
      digits = "01_";
    }
  }
  AcceptRun(digits);
  if (Accept(".")) AcceptRun(digits);
  if (digits.size() == 11 && Accept("eE")) {
    Accept("+-");
    AcceptRun("0123456789_");
  }
  if (digits.size() == 23 && Accept("pP")) {
    Accept("+-");
    AcceptRun("0123456789_");
  }
  Accept("i");
  if (IsAlphaNumeric(PeekRune())) {
    NextRune();
    return false;
  }
  return true;
}

Lexer::State Lexer::LexNumber() {
  auto bad = [&] {
    return Errorf(
        fmt::format("bad number syntax: {}", base::Quote(input_.substr(start_, pos_ - start_))));
  };
  if (!ScanNumber()) return bad();
  int sign = PeekRune();
  if (sign == '+' || sign == '-') {  // A complex number: 1+2i.
    if (!ScanNumber() || input_[pos_ - 1] != 'i') return bad();
    return Emit(ItemType::kComplex);
  }
  return Emit(ItemType::kNumber);
}

Lexer::State Lexer::LexIdentifier() {
  int r;
  while (IsAlphaNumeric(r = NextRune())) {
  }
  Backup();
  if (!AtTerminator()) return Errorf(fmt::format("bad character {}", base::RuneName(r)));
  std::string_view word = input_.substr(start_, pos_ - start_);
  ItemType type = Keyword(word);
  if (type == ItemType::kIdentifier && (word == "true" || word == "false")) type = ItemType::kBool;
  return Emit(type);
}

}  // namespace verdaline::tmpl::parse
