// An output stream that keeps secrets out of what a child prints: it passes
// on whole lines, each with the secrets redacted, so that a secret is never
// split between two writes. It has no descriptor, so a child's output reaches
// it through a pipe that the runner drains.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/redact.h"
#include "internal/base/stream.h"

namespace verdaline::base {

/// Redacts `secrets` line by line on the way to `inner`.
class RedactingOutput : public OutputStream {
 public:
  /// A line longer than this is passed on in pieces of about this size,
  /// each but its last (longest secret - 1) bytes, which wait for what follows.
  static constexpr size_t kMaxLine = 1 << 20;

  RedactingOutput(OutputStream* inner, Secrets secrets) : inner_(inner), secrets_(std::move(secrets)) {}
  /// Passes on every whole line of what was written so far; keeps the rest.
  Status Write(std::string_view data) override;
  /// Passes on what is left after the last line break.
  Status Flush();

 private:
  /// Passes on the first `cut` bytes of pending_, redacted.
  Status emit(size_t cut);

  OutputStream* inner_;
  Secrets secrets_;
  std::string pending_;
  size_t hidden_ = 0;  ///< the bytes at the start of pending_ that end a stretch the last piece hid
};

}  // namespace verdaline::base
