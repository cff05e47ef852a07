// The parser: turns a template's text into a syntax tree, or fails with a
// message in Go's form, "template: NAME:LINE: what was found". It knows text,
// comments, actions, if/else if/else/end, with/else with/else/end, pipelines,
// parenthesised pipelines, variables ($x := ..., $x = ...) and the functions
// of funcs.h. range, define, template and block are not supported and fail.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/template/node.h"

namespace verdaline::tmpl {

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

/// Parses `text`.
base::Result<std::unique_ptr<Tree>> ParseTree(std::string name, std::string_view text);

}  // namespace verdaline::tmpl
