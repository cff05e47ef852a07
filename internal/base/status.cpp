/*
 * Builds failure values; Wrap goes through Error, so even a wrapped success comes out failed.
 */
#include "internal/base/status.h"

namespace verdaline::base {

Status Status::Error(std::string message) {
  Status s;
  s.failed_ = true;
  s.message_ = std::move(message);
  return s;
}

Status Status::Wrap(std::string_view prefix, Status inner) {
  Status s = Error(std::string(prefix) + inner.message());
  // Moved only after its message was read above.
  s.cause_ = std::make_shared<const Status>(std::move(inner));
  return s;
}

}  // namespace verdaline::base
