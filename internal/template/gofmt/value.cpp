/*
 * Builds template values and answers what a template asks of them: a field, a type name, a truth
 * value.
 */
#include "internal/template/gofmt/value.h"

namespace verdaline::tmpl::gofmt {

Value Value::Bool(bool b) {
  Value v;
  v.v_ = b;
  return v;
}

Value Value::Int(int64_t i) {
  Value v;
  v.v_ = i;
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.v_ = std::move(s);
  return v;
}

Value Value::MakeRecord(std::string typeName, std::vector<std::pair<std::string, Value>> fields) {
  Value v;
  v.v_ = std::make_shared<const Record>(Record{std::move(typeName), std::move(fields)});
  return v;
}

// Searches in declared order, so the first of two equal names wins. The pointer leads into the
// shared record and is valid while some copy of that value lives.
const Value* Value::Field(std::string_view name) const {
  if (kind() != Kind::kRecord) return nullptr;
  for (const auto& [fieldName, value] : record().fields) {
    if (fieldName == name) return &value;
  }
  return nullptr;
}

// For a record the view points into the record, so it must not outlive it.
std::string_view Value::TypeName() const {
  switch (kind()) {
    case Kind::kNil: return "<nil>";
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int";
    case Kind::kString: return "string";
    case Kind::kRecord: return record().typeName;
  }
  return "";
}

bool Value::IsTrue() const {
  switch (kind()) {
    case Kind::kNil: return false;
    case Kind::kBool: return boolValue();
    case Kind::kInt: return intValue() != 0;
    case Kind::kString: return !stringValue().empty();
    // True even for a record without fields.
    case Kind::kRecord: return true;
  }
  return false;
}

}  // namespace verdaline::tmpl::gofmt
