#include "internal/diff/report.h"

#include <fmt/format.h>

#include <functional>
#include <map>

#include "internal/diff/mask.h"
#include "internal/diff/yamltext.h"

namespace verdaline::diff {

namespace {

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

namespace {

// The resource's text; a parsed one's is made only now, after its Secrets
// were masked, in `made`.
std::string_view textOf(const Resource& r, std::string& made) {
  if (!r.Parsed()) return r.text;
  made = DocumentText(r.doc);
  return made;
}

Report compare(std::vector<Resource> before, std::vector<Resource> after, const Style& style) {
  MaskSecrets(before, after);
  std::map<std::reference_wrapper<const Key>, const Resource*, std::less<Key>> deployed;
  for (const Resource& r : before) deployed.emplace(r.key, &r);

  Report report;
  for (const Resource& r : after) {
    auto found = deployed.find(r.key);
    if (found == deployed.end()) {
      report.text += heading(r.key, "added", kGreen, style);
      ++report.summary.add;
      continue;
    }
    std::string madeBefore, madeAfter;
    std::string hunks = UnifiedDiff(textOf(*found->second, madeBefore), textOf(r, madeAfter), style);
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
