// Temporary files made for one run, such as certificate files helm is pointed
// at: created exclusively, readable by the owner only, under a name that a
// pattern and random digits make.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/file.h"
#include "internal/base/status.h"

namespace verdaline::sys {

/// How many names CreateTemp tries before it gives up on collisions.
inline constexpr int kCreateTempTries = 10000;

/// Creates a new file exclusively (O_CREAT|O_EXCL|O_RDWR|O_CLOEXEC, mode 0600
/// less the umask) in `dir`, named by `pattern` with its last "*" replaced by
/// nine random decimal digits (leading zeros kept; earlier "*" stay literal);
/// without a "*" the digits are appended. A name that exists already is
/// replaced by new digits, up to kCreateTempTries names; any other failure is
/// returned at once, as "open PATH: text".
base::Result<base::File> CreateTemp(const std::string& dir, std::string_view pattern);

/// CreateTemp with the numbers behind the digits drawn from `next` (taken
/// modulo 10^9), so that tests can choose the names.
base::Result<base::File> CreateTemp(const std::string& dir, std::string_view pattern,
                                    const std::function<uint32_t()>& next);

/// The directory for temporary files: $TMPDIR, or "/tmp" when it is empty or unset.
std::string TempDir();

}  // namespace verdaline::sys
