#include "internal/template/funcs.h"

#include <fmt/format.h>

#include "internal/template/fmt/format.h"

namespace verdaline::tmpl {

namespace {

using gofmt::Value;

base::Status Incompatible() { return base::Status::Error("incompatible types for comparison"); }

/// Whether two values are equal; values of different types cannot be
/// compared, except that nil equals only nil.
base::Result<bool> Equal(const Value& a, const Value& b) {
  if (a.is_nil() || b.is_nil()) return a.is_nil() && b.is_nil();
  if (a.kind() != b.kind()) return Incompatible();
  switch (a.kind()) {
    case Value::Kind::kBool: return a.bool_value() == b.bool_value();
    case Value::Kind::kInt: return a.int_value() == b.int_value();
    case Value::Kind::kString: return a.string_value() == b.string_value();
    case Value::Kind::kNil: return true;
    case Value::Kind::kRecord: break;
  }
  const Value::Record& x = a.record();
  const Value::Record& y = b.record();
  if (x.type_name != y.type_name || x.fields.size() != y.fields.size()) return Incompatible();
  for (size_t i = 0; i < x.fields.size(); ++i) {
    base::Result<bool> same = Equal(x.fields[i].second, y.fields[i].second);
    if (!same.ok() || !*same) return same;
  }
  return true;
}

base::Result<Value> Not(std::span<const Value> args) { return Value::Bool(!args[0].IsTrue()); }

base::Result<Value> Eq(std::span<const Value> args) {
  if (args.size() < 2) return base::Status::Error("missing argument for comparison");
  for (const Value& other : args.subspan(1)) {
    base::Result<bool> same = Equal(args[0], other);
    if (!same.ok()) return same.status();
    if (*same) return Value::Bool(true);
  }
  return Value::Bool(false);
}

base::Result<Value> Ne(std::span<const Value> args) {
  base::Result<bool> same = Equal(args[0], args[1]);
  if (!same.ok()) return same.status();
  return Value::Bool(!*same);
}

base::Result<Value> Len(std::span<const Value> args) {
  const Value& v = args[0];
  if (v.kind() == Value::Kind::kString) {
    return Value::Int(static_cast<int64_t>(v.string_value().size()));
  }
  if (v.is_nil()) return base::Status::Error("len of nil");
  return base::Status::Error(fmt::format("len of type {}", v.TypeName()));
}

base::Result<Value> Print(std::span<const Value> args) { return Value::String(gofmt::Sprint(args)); }

base::Result<Value> Println(std::span<const Value> args) { return Value::String(gofmt::Sprintln(args)); }

base::Result<Value> Printf(std::span<const Value> args) {
  return Value::String(gofmt::Sprintf(args[0].string_value(), args.subspan(1)));
}

constexpr Builtin kBuiltins[] = {
    {"and", 2, true, false, nullptr},     {"eq", 2, true, false, Eq},
    {"len", 1, false, false, Len},        {"ne", 2, false, false, Ne},
    {"not", 1, false, false, Not},        {"or", 2, true, false, nullptr},
    {"print", 1, true, false, Print},     {"printf", 2, true, true, Printf},
    {"println", 1, true, false, Println},
};

}  // namespace

const Builtin* FindBuiltin(std::string_view name) {
  for (const Builtin& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

}  // namespace verdaline::tmpl
