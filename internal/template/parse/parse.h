// The parser: turns a template's text into a syntax tree, or fails with a
// message in Go's form, "template: NAME:LINE: what was found". It knows text,
// comments, actions, if/else if/else/end, with/else with/else/end, pipelines,
// parenthesised pipelines, variables ($x := ..., $x = ...) and calls of the
// functions it is told about. range, define, template and block are not
// supported and fail. Go's text/template/parse/parse.go.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/template/parse/node.h"

namespace verdaline::tmpl::parse {

/// How deeply parentheses and if/with actions (else if chains included) may
/// nest, so that hostile input cannot exhaust the stack.
inline constexpr int kMaxNesting = 500;

/// A parsed template: its name, its text (which messages point into) and
/// its tree.
struct Tree {
  std::string name;
  std::string text;
  std::unique_ptr<ListNode> root;
};

/// Whether a template may call a function of this name.
using IsFunction = bool (*)(std::string_view name);

/// Parses `text`; a name that `isFunction` does not know is an undefined
/// function.
base::Result<std::unique_ptr<Tree>> Parse(std::string name, std::string_view text,
                                          IsFunction isFunction);

}  // namespace verdaline::tmpl::parse
