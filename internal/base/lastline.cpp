#include "internal/base/lastline.h"

namespace verdaline::base {

namespace {

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// The line without a carriage return before its end.
std::string_view trimmed(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

Status LastLineOutput::Write(std::string_view data) {
  Status passed = next_ != nullptr ? next_->Write(data) : Status();
  while (!data.empty()) {
    const size_t end = data.find('\n');
    std::string_view piece = data.substr(0, end);
    if (current_.size() < kMaxKept) current_.append(piece.substr(0, kMaxKept - current_.size()));
    if (end == std::string_view::npos) break;
    finishLine();
    data.remove_prefix(end + 1);
  }
  return passed;
}

void LastLineOutput::finishLine() {
  std::string_view line = trimmed(current_);
  if (!blank(line)) {
    if (!preferred_.empty() && line.starts_with(preferred_)) lastPreferred_ = line;
    last_ = line;
  }
  current_.clear();
}

std::string LastLineOutput::Line() const {
  std::string_view unfinished = trimmed(current_);
  if (!preferred_.empty() && unfinished.starts_with(preferred_)) return std::string(unfinished);
  if (!lastPreferred_.empty()) return lastPreferred_;
  return blank(unfinished) ? last_ : std::string(unfinished);
}

}  // namespace verdaline::base
