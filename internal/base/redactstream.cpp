/*
 * Collects bytes until a line break, or the size limit, releases them redacted; a Flush after the
 * final Write releases the rest.
 */
#include "internal/base/redactstream.h"

namespace verdaline::base {

Status RedactingOutput::Write(std::string_view data) {
  pending_.append(data);
  size_t end = pending_.rfind('\n');
  if (end == std::string::npos && pending_.size() < kMaxLine) return Status();
  size_t cut = end == std::string::npos ? pending_.size() : end + 1;
  Status s = inner_->Write(secrets_.Redact(std::string_view(pending_).substr(0, cut)));
  // Dropped even if the inner write failed, so no later call sends it again.
  pending_.erase(0, cut);
  return s;
}

Status RedactingOutput::Flush() {
  if (pending_.empty()) return Status();
  Status s = inner_->Write(secrets_.Redact(pending_));
  pending_.clear();
  return s;
}

}  // namespace verdaline::base
