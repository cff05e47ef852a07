#include "internal/helmcli/helmjson.h"

#include <algorithm>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace verdaline::helmcli {

namespace {

using nlohmann::json;

// How deep the arrays and objects of `text` nest, strings skipped, in one
// pass that allocates nothing; past `limit` it stops counting.
size_t nesting(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size() && deepest <= limit; ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

base::Result<json> ParseHelmJSON(std::string_view text, std::string_view what) {
  if (nesting(text, kMaxJSONNesting) > kMaxJSONNesting) {
    return base::Status::Error(fmt::format("{} printed JSON nested deeper than {} levels", what, kMaxJSONNesting));
  }
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return base::Status::Error(fmt::format("{} printed no JSON", what));
  return doc;
}

const json* Member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> StringMember(const json& j, const char* key) {
  const json* m = Member(j, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<long long> IntegerMember(const json& j, const char* key) {
  const json* m = Member(j, key);
  if (m == nullptr || !m->is_number_integer()) return std::nullopt;
  return m->get<long long>();
}

}  // namespace verdaline::helmcli
