// A template engine for the syntax of Go's text/template, which is what
// deployments write their kubeconfig templates in. No C++ library renders
// this syntax, so the engine is written here. It implements a subset, with
// Go's meaning for each part:
//
//   - text outside {{ }} is copied byte for byte;
//   - trim markers {{- and -}} and comments {{/* ... */}};
//   - fields .A.B, dot, $, $.A, and variables $x := ... and $x = ...;
//   - constants: "interpreted" and `raw` strings, 'c', integers (42, -3,
//     0x1F, 0o17, 017, 0b101, 1_000), true, false, nil;
//   - pipelines with | and parentheses;
//   - if / else if / else / end and with / else with / else / end;
//   - the functions not, and, or, eq, ne, len, print, printf, println.
//
// range, define, template, block, floating-point numbers and other functions
// are not supported and fail to parse. Failures read as Go's do:
//   template: config.tpl:3: function "foo" not defined
//   template: config.tpl:3:14: executing "config.tpl" at <.Foo>: can't
//     evaluate field Foo in type run.kubeValues
//
// Usage:
//   base::Result<tmpl::Template> t = tmpl::Template::Parse("config.tpl", text);
//   if (!t.ok()) return t.status();
//   base::Status s = t->Execute(out, tmpl::Value::MakeRecord("run.kubeValues", {...}));
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/status.h"
#include "internal/base/stream.h"
#include "internal/template/gofmt/value.h"

namespace verdaline::tmpl {

namespace parse {
struct Tree;
}  // namespace parse

/// The data a template renders: nil, a bool, an integer, a string or a record.
using Value = gofmt::Value;

/// A parsed template: parse once, render many times, to any output stream.
/// A moved-from template renders nothing and fails.
class Template {
 public:
  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;
  ~Template();

  /// Parses `text`; `name` is used only in error messages.
  static base::Result<Template> Parse(std::string name, std::string_view text);

  /// Renders with `data` as dot, writing output to `out` as it is produced
  /// (not buffered to the end). After a failure, `out` holds what was
  /// rendered before the failing action; a failed write ends rendering with
  /// that write's failure.
  base::Status Execute(base::OutputStream& out, const Value& data) const;

  /// The name given to Parse.
  const std::string& name() const;

 private:
  explicit Template(std::unique_ptr<const parse::Tree> tree);

  std::unique_ptr<const parse::Tree> tree_;
};

}  // namespace verdaline::tmpl
