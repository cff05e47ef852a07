// The executor: walks a parsed template with a data value as dot and writes
// the output as it is produced. An evaluation failure names the template, the
// line and column and the failing expression, in Go's form:
//   template: NAME:LINE:COL: executing "NAME" at <.Foo>: can't evaluate ...
// A failed write ends the walk with the write's own failure.
#pragma once

#include "internal/base/status.h"
#include "internal/base/stream.h"
#include "internal/template/gofmt/value.h"
#include "internal/template/parse/parse.h"

namespace verdaline::tmpl {

/// Renders `tree` with `data` as dot (and as $), writing to `out`.
base::Status ExecuteTree(const parse::Tree& tree, base::OutputStream& out,
                         const gofmt::Value& data);

}  // namespace verdaline::tmpl
