// Operating-system failures in the system's message style: lower-case, and
// naming the operation and the path ("open /root/.kube/config.tpl: no such
// file or directory").
#pragma once

#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace verdaline::base {

/// The system's text for `err`, starting with a lower-case letter.
std::string ErrnoText(int err);

/// A failure "op path: text of err".
Status PathError(std::string_view op, std::string_view path, int err);

/// A failure "op path: not a regular file", for a path that names a FIFO, a
/// device or anything else where a regular file is wanted.
Status NotRegularFile(std::string_view op, std::string_view path);

}  // namespace verdaline::base
