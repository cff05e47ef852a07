// The functions a template can call: not, and, or, eq, ne, len, print,
// printf and println, with the meaning Go's text/template gives them.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "internal/base/status.h"
#include "internal/template/gofmt/value.h"

namespace verdaline::tmpl {

/// A function templates can call.
struct Builtin {
  std::string_view name;
  /// The number of parameters; for a variadic function the last one takes
  /// any number of arguments, none included.
  size_t numIn;
  bool variadic;
  /// Whether the first parameter takes only a string (printf's format).
  bool stringFirst;
  /// Calls the function; nullptr for and/or, which stop evaluating their
  /// arguments once the result is known, so the executor runs them itself.
  base::Result<gofmt::Value> (*call)(std::span<const gofmt::Value> args);
};

/// The function called `name`, or nullptr.
const Builtin* FindBuiltin(std::string_view name);

}  // namespace verdaline::tmpl
