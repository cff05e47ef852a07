#include "internal/kube/fields.h"

namespace verdaline::kube {

using nlohmann::json;

const json& At(const json& j, std::initializer_list<const char*> path) {
  static const json kNull;
  const json* v = &j;
  for (const char* key : path) {
    if (!v->is_object()) return kNull;
    auto it = v->find(key);
    if (it == v->end()) return kNull;
    v = &*it;
  }
  return *v;
}

std::string Text(const json& j, std::initializer_list<const char*> path) {
  const json& v = At(j, path);
  return v.is_string() ? v.get<std::string>() : std::string();
}

long long Number(const json& j, std::initializer_list<const char*> path, long long otherwise) {
  const json& v = At(j, path);
  return v.is_number_integer() ? v.get<long long>() : otherwise;
}

}  // namespace verdaline::kube
