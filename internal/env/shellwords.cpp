/*
 * Cuts a text into words in one pass. Run looks at the byte at i_ and hands a backslash or an
 * opening quote to the member that consumes that construct and, on success, leaves i_ just past
 * it. These members append to the same word_, so quoted and bare pieces that touch form one word.
 * Words reach the result through endWord, and the first failure ends the scan, so a caller gets
 * all the words or none.
 */
#include "internal/env/shellwords.h"

#include <fmt/format.h>

namespace verdaline::env {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The characters a backslash escapes inside double quotes.
bool escapableInDoubleQuotes(char c) { return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n'; }

base::Status unclosed(std::string_view quote, size_t at) {
  return base::Status::Error(fmt::format("unclosed {} quote at byte {}", quote, at));
}

// One left-to-right scan of the text: i_ is the next byte, word_ the word
// being built, inWord_ whether a word has begun (a quoted empty text begins one).
class Splitter {
 public:
  explicit Splitter(std::string_view text) : text_(text) {}

  base::Result<std::vector<std::string>> Run() {
    while (i_ < text_.size()) {
      char c = text_[i_];
      base::Status s;
      if (isBlank(c)) {
        endWord();
        ++i_;
      } else if (c == '\\') {
        s = backslash();
      } else if (c == '\'') {
        s = singleQuoted();
      } else if (c == '"') {
        s = doubleQuoted();
      } else {
        word_ += c;
        inWord_ = true;
        ++i_;
      }
      if (!s.ok()) return s;
    }
    // The last word may have no blank after it to end it.
    endWord();
    return std::move(words_);
  }

 private:
  void endWord() {
    if (inWord_) words_.push_back(std::move(word_));
    // A moved-from string has no specified content, so it is cleared before the next word.
    word_.clear();
    inWord_ = false;
  }

  base::Status backslash() {
    if (i_ + 1 == text_.size()) {
      return base::Status::Error(fmt::format("nothing after the backslash at byte {}", i_));
    }
    char next = text_[i_ + 1];
    i_ += 2;
    // inWord_ is left as it was, so this pair alone makes no word.
    if (next == '\n') return base::Status();  // joins two lines
    word_ += next;
    inWord_ = true;
    return base::Status();
  }

  base::Status singleQuoted() {
    size_t close = text_.find('\'', i_ + 1);
    if (close == std::string_view::npos) return unclosed("single", i_);
    word_.append(text_.substr(i_ + 1, close - i_ - 1));
    inWord_ = true;
    i_ = close + 1;
    return base::Status();
  }

  base::Status doubleQuoted() {
    // Kept for the message, since i_ has reached the end by the time the quote proves unclosed.
    size_t open = i_++;
    inWord_ = true;
    while (i_ < text_.size()) {
      char c = text_[i_];
      if (c == '"') {
        ++i_;
        return base::Status();
      }
      // Any other backslash falls through and is kept as text.
      if (c == '\\' && i_ + 1 < text_.size() && escapableInDoubleQuotes(text_[i_ + 1])) {
        if (text_[i_ + 1] != '\n') word_ += text_[i_ + 1];
        i_ += 2;
        continue;
      }
      word_ += c;
      ++i_;
    }
    return unclosed("double", open);
  }

  std::string_view text_;
  size_t i_ = 0;
  std::string word_;
  bool inWord_ = false;
  std::vector<std::string> words_;
};

}  // namespace

base::Result<std::vector<std::string>> ShellWords(std::string_view text) { return Splitter(text).Run(); }

}  // namespace verdaline::env
