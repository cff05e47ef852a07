// Constants written in a template the way Go writes them: interpreted strings
// ("a\tb", with Go's escapes), raw strings (`a\tb`), character constants ('a')
// and integers (42, -3, 0x1F, 0o17, 017, 0b101, 1_000). The meaning of each
// follows Go's strconv.Unquote and strconv.ParseInt with base 0. Written here
// because no C++ library reads Go's literal syntax.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace verdaline::tmpl::gofmt {

/// The text a string literal stands for; `literal` includes its quotes, "..."
/// or `...`. Bytes of invalid UTF-8 in an interpreted string become U+FFFD, a
/// raw string loses its carriage returns, both as in Go.
base::Result<std::string> UnquoteString(std::string_view literal);

/// The code point a character constant such as 'a' or '\n' stands for;
/// `literal` includes its quotes.
base::Result<int64_t> UnquoteChar(std::string_view literal);

/// The value of a number as the lexer found it. Integers outside int64,
/// floating-point and complex numbers are failures that name the text.
base::Result<int64_t> ParseNumber(std::string_view text);

}  // namespace verdaline::tmpl::gofmt
