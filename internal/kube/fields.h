// The fields of the API's JSON objects, read by their path: what a missing
// field, or one of another type, reads as. readiness.h and explain.h read
// every object through these.
#pragma once

#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

namespace verdaline::kube {

/// The value at `path` of `j` ({"status", "conditions"}), or null.
const nlohmann::json& At(const nlohmann::json& j, std::initializer_list<const char*> path);
/// The text at `path`, or "" where it is missing or no text.
std::string Text(const nlohmann::json& j, std::initializer_list<const char*> path);
/// The integer at `path`, or `otherwise` where it is missing or no integer.
long long Number(const nlohmann::json& j, std::initializer_list<const char*> path, long long otherwise = 0);

}  // namespace verdaline::kube
