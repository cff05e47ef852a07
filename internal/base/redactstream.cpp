#include "internal/base/redactstream.h"

#include <algorithm>
#include <vector>

namespace verdaline::base {

Status RedactingOutput::Write(std::string_view data) {
  pending_.append(data);
  size_t end = pending_.rfind('\n');
  if (end != std::string::npos) return emit(end + 1);
  if (pending_.size() < kMaxLine) return Status();
  // A secret that ends in what has not come yet starts in the last
  // (longest - 1) bytes, so those wait; one that crosses the cut is known
  // whole already and stays hidden on both sides.
  size_t keep = secrets_.Longest() == 0 ? 0 : secrets_.Longest() - 1;
  if (keep >= pending_.size()) return Status();
  return emit(pending_.size() - keep);
}

Status RedactingOutput::Flush() {
  if (pending_.empty()) return Status();
  return emit(pending_.size());
}

Status RedactingOutput::emit(size_t cut) {
  std::vector<Secrets::Span> spans = secrets_.Spans(pending_);
  if (hidden_ > 0) {
    // The rest of a stretch that the last piece cut short: hidden still.
    size_t end = std::min(hidden_, pending_.size());
    while (!spans.empty() && spans.front().first <= end) {
      end = std::max(end, spans.front().second);
      spans.erase(spans.begin());
    }
    spans.insert(spans.begin(), {0, end});
  }
  hidden_ = 0;
  std::vector<Secrets::Span> before;
  for (const Secrets::Span& span : spans) {
    if (span.first >= cut) break;
    before.push_back({span.first, std::min(span.second, cut)});
    if (span.second > cut) hidden_ = span.second - cut;
  }
  Status s = inner_->Write(ReplaceSpans(std::string_view(pending_).substr(0, cut), before));
  pending_.erase(0, cut);
  return s;
}

}  // namespace verdaline::base
