// Printing of values with Go's fmt rules, which is what a template's output
// and its print, printf and println functions follow. Printf knows the verbs
// %v %s %d %t %q %x %X %o %O %b %c %U %T and %%, the flags - + # 0 and blank,
// widths and precisions (also as * arguments) and argument indexes such as
// %[2]d; a verb that does not fit its operand prints Go's %!d(string=...)
// form. Written here because {fmt} follows Python's rules, not Go's.
//
// This folder is the engine's fmt and strconv. Its namespace is gofmt, since
// fmt is the {fmt} library's.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "internal/template/gofmt/value.h"

namespace verdaline::tmpl::gofmt {

/// Go's fmt.Sprint: operands in their %v form, with a space between two
/// operands when neither is a string.
std::string Sprint(std::span<const Value> args);

/// Go's fmt.Sprintln: operands in their %v form, separated by spaces, and a
/// newline.
std::string Sprintln(std::span<const Value> args);

/// Go's fmt.Sprintf.
std::string Sprintf(std::string_view format, std::span<const Value> args);

}  // namespace verdaline::tmpl::gofmt
