#include "internal/env/secretvalues.h"

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "internal/base/base64.h"

namespace verdaline::env {
namespace {

constexpr std::string_view kNotAMapping = "secret_values is not a YAML mapping: ";

// Values too short or too common to be secrets: redacting them wherever
// they occur would garble every message ("exit status 1", "Debug:true").
// The whole text is recorded all the same.
bool tooCommon(std::string_view value) {
  if (value.size() < kMinSecretValue) return true;
  static constexpr std::string_view kKeywords[] = {"true", "false", "yes", "null", "TRUE", "FALSE", "YES",
                                                    "NULL", "True", "False", "Yes", "Null"};
  for (std::string_view keyword : kKeywords) {
    if (value == keyword) return true;
  }
  return false;
}

// A value helm prints in a template's output or a diff may come one line at
// a time, so each line of a multi-line value is a secret of its own.
void recordScalar(std::string_view value, base::Secrets& secrets) {
  if (!tooCommon(value)) secrets.AddWithForms(value);
  if (value.find('\n') == std::string_view::npos) return;
  size_t start = 0;
  while (start < value.size()) {
    size_t end = value.find('\n', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view line(value.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos && !tooCommon(line)) secrets.AddWithForms(line);
    start = end + 1;
  }
}

constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";

// helm decodes a !!binary value, and a template prints the bytes, so they
// are a secret too: the Base64 text without the blanks and line breaks YAML
// allows in it.
void recordBinary(std::string_view text, base::Secrets& secrets) {
  std::string compact;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += c;
  }
  base::Result<std::string> bytes = base::DecodeBase64(compact);
  if (bytes.ok()) recordScalar(*bytes, secrets);
}

// The values of a mapping and the items of a sequence, at any depth; the
// keys of a mapping are names, not values, and stay readable.
void recordValues(const YAML::Node& node, base::Secrets& secrets) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      recordScalar(node.Scalar(), secrets);
      if (node.Tag() == kBinaryTag) recordBinary(node.Scalar(), secrets);
      break;
    case YAML::NodeType::Sequence:
      for (const YAML::Node& item : node) recordValues(item, secrets);
      break;
    case YAML::NodeType::Map:
      for (const auto& entry : node) recordValues(entry.second, secrets);
      break;
    default:
      break;
  }
}

const char* kindOf(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar: return "it is a scalar";
    case YAML::NodeType::Sequence: return "it is a sequence";
    default: return "it is empty";
  }
}

}  // namespace

base::Status RecordSecretValues(std::string_view text, base::Secrets& secrets) {
  if (text.empty()) return base::Status();
  // The text is recorded first, so that no message about it can show it.
  secrets.Add(text);
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    // yaml-cpp counts lines from 0; its message names the fault, not the text.
    return base::Status::Error(fmt::format("{}line {}: {}", kNotAMapping, e.mark.line + 1, e.msg));
  }
  if (docs.empty()) return base::Status::Error(fmt::format("{}it holds no YAML document", kNotAMapping));
  if (docs.size() > 1) {
    return base::Status::Error(fmt::format("{}it holds {} YAML documents, not one", kNotAMapping, docs.size()));
  }
  if (!docs[0].IsMap()) return base::Status::Error(fmt::format("{}{}", kNotAMapping, kindOf(docs[0])));
  recordValues(docs[0], secrets);
  return base::Status();
}

}  // namespace verdaline::env
