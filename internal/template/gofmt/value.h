// The values a template works on. A value is nil, a bool, an integer, a
// string, or a record: a named type with fields in a fixed order, such as the
// kubeconfig values the plugin renders. Values are cheap to copy; a record's
// fields are shared between copies. They stand where Go passes an interface
// value (any) and reads it through reflect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace verdaline::tmpl::gofmt {

/// A data value: nil, bool, int64, string, or a record of named fields.
class Value {
 public:
  /// What a value holds.
  enum class Kind { kNil, kBool, kInt, kString, kRecord };
  /// A record's name and fields.
  struct Record;

  /// Nil.
  Value() = default;
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value String(std::string s);
  /// A record; `typeName` (say "run.kubeValues") names it in messages.
  static Value MakeRecord(std::string typeName, std::vector<std::pair<std::string, Value>> fields);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNil() const { return kind() == Kind::kNil; }
  /// The held bool; only for kBool.
  bool boolValue() const { return std::get<bool>(v_); }
  /// The held integer; only for kInt.
  int64_t intValue() const { return std::get<int64_t>(v_); }
  /// The held string; only for kString.
  const std::string& stringValue() const { return std::get<std::string>(v_); }
  /// The held record; only for kRecord.
  const Record& record() const { return *std::get<std::shared_ptr<const Record>>(v_); }

  /// The field `name` of a record (case-sensitive), or nullptr when this is
  /// not a record or the record has no such field.
  const Value* Field(std::string_view name) const;
  /// The type's name as Go would print it: "bool", "int", "string", the
  /// record's type name, or "<nil>".
  std::string_view TypeName() const;
  /// Go's truth: false, 0, "" and nil are empty; everything else, a record
  /// included, is not.
  bool IsTrue() const;

 private:
  std::variant<std::monostate, bool, int64_t, std::string, std::shared_ptr<const Record>> v_;
};

struct Value::Record {
  /// The name shown in messages, such as "run.kubeValues".
  std::string typeName;
  /// The fields in their declared order.
  std::vector<std::pair<std::string, Value>> fields;
};

}  // namespace verdaline::tmpl::gofmt
