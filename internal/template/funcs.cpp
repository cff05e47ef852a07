/*
 * Holds the table of functions a template can call, and the code behind them. FindBuiltin looks up
 * a name and hands out the table entry; the caller then checks the arguments against it and calls
 * through its pointer. The print functions pass their operands on to gofmt, and the comparisons
 * share one recursive equality test.
 */
#include "internal/template/funcs.h"

#include <fmt/format.h>

#include "internal/template/gofmt/format.h"

namespace verdaline::tmpl {

namespace {

using gofmt::Value;

base::Status incompatible() { return base::Status::Error("incompatible types for comparison"); }

/// Whether two values are equal; values of different types cannot be
/// compared, except that nil equals only nil.
base::Result<bool> equal(const Value& a, const Value& b) {
  if (a.isNil() || b.isNil()) return a.isNil() && b.isNil();
  if (a.kind() != b.kind()) return incompatible();
  switch (a.kind()) {
    case Value::Kind::kBool: return a.boolValue() == b.boolValue();
    case Value::Kind::kInt: return a.intValue() == b.intValue();
    case Value::Kind::kString: return a.stringValue() == b.stringValue();
    case Value::Kind::kNil: return true;
    case Value::Kind::kRecord: break;
  }
  const Value::Record& x = a.record();
  const Value::Record& y = b.record();
  // Records compare only with the same type name and field count; fields are then matched by
  // position, not by name.
  if (x.typeName != y.typeName || x.fields.size() != y.fields.size()) return incompatible();
  for (size_t i = 0; i < x.fields.size(); ++i) {
    base::Result<bool> same = equal(x.fields[i].second, y.fields[i].second);
    // The first difference or error decides, so an unequal early field hides an incompatible later
    // one.
    if (!same.ok() || !*same) return same;
  }
  return true;
}

base::Result<Value> callNot(std::span<const Value> args) { return Value::Bool(!args[0].IsTrue()); }

base::Result<Value> callEq(std::span<const Value> args) {
  // The table's count of 2 includes the variadic parameter, which may be empty, so a single
  // argument can get here.
  if (args.size() < 2) return base::Status::Error("missing argument for comparison");
  for (const Value& other : args.subspan(1)) {
    base::Result<bool> same = equal(args[0], other);
    if (!same.ok()) return same.status();
    // Stops at the first match: 1 against 1 and "x" is true, but 1 against "x" and 1 is an error.
    if (*same) return Value::Bool(true);
  }
  return Value::Bool(false);
}

base::Result<Value> callNe(std::span<const Value> args) {
  base::Result<bool> same = equal(args[0], args[1]);
  if (!same.ok()) return same.status();
  return Value::Bool(!*same);
}

base::Result<Value> callLen(std::span<const Value> args) {
  const Value& v = args[0];
  if (v.kind() == Value::Kind::kString) {
    // Counts bytes, not runes, so "é" has length 2.
    return Value::Int(static_cast<int64_t>(v.stringValue().size()));
  }
  if (v.isNil()) return base::Status::Error("len of nil");
  return base::Status::Error(fmt::format("len of type {}", v.TypeName()));
}

base::Result<Value> callPrint(std::span<const Value> args) {
  return Value::String(gofmt::Sprint(args));
}

base::Result<Value> callPrintln(std::span<const Value> args) {
  return Value::String(gofmt::Sprintln(args));
}

base::Result<Value> callPrintf(std::span<const Value> args) {
  // Relies on the entry's stringFirst flag: the first argument must already be known to be a
  // string.
  return Value::String(gofmt::Sprintf(args[0].stringValue(), args.subspan(1)));
}

constexpr Builtin kBuiltins[] = {
    {"and", 2, true, false, nullptr},
    {"eq", 2, true, false, callEq},
    {"len", 1, false, false, callLen},
    {"ne", 2, false, false, callNe},
    {"not", 1, false, false, callNot},
    {"or", 2, true, false, nullptr},
    {"print", 1, true, false, callPrint},
    {"printf", 2, true, true, callPrintf},
    {"println", 1, true, false, callPrintln},
};

}  // namespace

const Builtin* FindBuiltin(std::string_view name) {
  for (const Builtin& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  // A found entry lives in a static table, so callers may keep the pointer.
  return nullptr;
}

}  // namespace verdaline::tmpl
