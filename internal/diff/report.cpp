#include "internal/diff/report.h"

#include <fmt/format.h>

#include <map>

#include "internal/diff/mask.h"

namespace verdaline::diff {

namespace {

// A scalar that was quoted stays quoted, so that "true" and true differ.
void emit(YAML::Emitter& out, const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      out << YAML::BeginMap;
      for (const auto& entry : node) {
        out << YAML::Key;
        emit(out, entry.first);
        out << YAML::Value;
        emit(out, entry.second);
      }
      out << YAML::EndMap;
      break;
    case YAML::NodeType::Sequence:
      out << YAML::BeginSeq;
      for (const auto& item : node) emit(out, item);
      out << YAML::EndSeq;
      break;
    case YAML::NodeType::Scalar:
      if (node.Scalar().find('\n') != std::string::npos) {
        out << YAML::Literal << node.Scalar();
      } else if (node.Tag() == "!") {
        out << YAML::DoubleQuoted << node.Scalar();
      } else {
        out << node.Scalar();
      }
      break;
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      out << YAML::Null;
      break;
  }
}

std::string heading(const Key& key, std::string_view what, std::string_view paint, const Style& style) {
  std::string name = ShownLine(key.String(), style);
  if (!style.color) return fmt::format("{}: {}\n", name, what);
  return fmt::format("{}{}: {}{}\n", paint, name, what, kReset);
}

}  // namespace

std::string Summary::String() const {
  if (!HasChanges()) return "no changes";
  return fmt::format("{} to add, {} to change, {} to remove", add, change, remove);
}

std::string ToYAML(const YAML::Node& doc) {
  YAML::Emitter out;
  emit(out, doc);
  std::string text = out.c_str();
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

namespace {

Report compare(std::vector<Resource> before, std::vector<Resource> after, const Style& style) {
  MaskSecrets(before, after);
  std::map<Key, const Resource*> deployed;
  for (const Resource& r : before) deployed.emplace(r.key, &r);

  Report report;
  for (const Resource& r : after) {
    auto found = deployed.find(r.key);
    if (found == deployed.end()) {
      report.text += heading(r.key, "added", kGreen, style);
      ++report.summary.add;
      continue;
    }
    std::string hunks = UnifiedDiff(ToYAML(found->second->doc), ToYAML(r.doc), style);
    deployed.erase(found);
    if (hunks.empty()) continue;
    report.text += heading(r.key, "changed", kYellow, style) + hunks;
    ++report.summary.change;
  }
  for (const Resource& r : before) {
    if (deployed.count(r.key) == 0) continue;
    report.text += heading(r.key, "removed", kRed, style);
    ++report.summary.remove;
  }
  report.text += report.summary.String() + "\n";
  return report;
}

}  // namespace

base::Result<Report> Compare(std::vector<Resource> before, std::vector<Resource> after, const Style& style) {
  try {
    return compare(std::move(before), std::move(after), style);
  } catch (const YAML::Exception& e) {
    return base::Status::Error(fmt::format("comparing the manifests: {}", e.what()));
  }
}

}  // namespace verdaline::diff
