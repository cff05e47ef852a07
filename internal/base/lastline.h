// An output stream that passes every byte on to another and keeps the last
// line written, so that a caller can name a child's last complaint without
// holding all it printed: a tee of one line, of bounded size.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/stream.h"

namespace verdaline::base {

/// Passes writes on to `next` and keeps the last line that holds more than blanks.
class LastLineOutput : public OutputStream {
 public:
  /// The most bytes kept of a line; the rest of a longer line is dropped.
  static constexpr size_t kMaxKept = 1024;

  /// `next` may be null (nothing is passed on). A line that starts with
  /// `preferred` outranks every later line that does not.
  LastLineOutput(OutputStream* next, std::string_view preferred) : next_(next), preferred_(preferred) {}
  /// Passes `data` on, then reads its lines; the status is the next stream's.
  Status Write(std::string_view data) override;
  /// The last line that starts with `preferred`, else the last line that is
  /// not blank, an unfinished last line counting too; without its line end.
  std::string Line() const;

 private:
  /// Takes the line in current_ as a finished one.
  void finishLine();

  OutputStream* next_;
  std::string preferred_;
  std::string current_;      ///< the line being written, at most kMaxKept bytes
  std::string last_;         ///< the last finished line that is not blank
  std::string lastPreferred_;  ///< the last finished line that starts with preferred_
};

}  // namespace verdaline::base
