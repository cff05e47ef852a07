#include "internal/env/settingnames.h"

#include <map>
#include <vector>

#include "internal/env/fields.h"

namespace verdaline::env {

namespace {

/// Every name of one setting, and those of them without the PLUGIN_ prefix.
struct settingNames {
  std::vector<std::string> all;
  std::vector<std::string> plain;
};

template <class R>
void collect(std::map<std::string_view, settingNames>& into, std::span<const Field<R>> fields) {
  for (const Field<R>& f : fields) {
    if (f.ignored) continue;
    settingNames& names = into[f.name];
    std::string plain = KeyOf(f.name, f.explicitName, f.splitWords, "");
    names.all.push_back(KeyOf(f.name, f.explicitName, f.splitWords, "plugin"));
    names.all.push_back(plain);
    names.plain.push_back(std::move(plain));
  }
}

// A repository's credentials are settings whose names come from the
// repository list (repository.h), so they are found among the names present.
bool isCredential(std::string_view name) {
  return name.starts_with("PLUGIN_REPO_") && (name.ends_with("_USERNAME") || name.ends_with("_PASSWORD"));
}

}  // namespace

std::set<std::string, std::less<>> SettingNamesGiven(const std::unordered_set<std::string_view>& present) {
  std::map<std::string_view, settingNames> byField;
  collect(byField, ConfigFields());
  collect(byField, AliasFields());
  std::set<std::string, std::less<>> given;
  for (auto& [field, names] : byField) {
    bool any = false;
    for (const std::string& n : names.all) any = any || present.contains(n);
    if (any) given.insert(names.plain.begin(), names.plain.end());
  }
  for (std::string_view name : present) {
    if (isCredential(name)) given.emplace(name.substr(std::string_view("PLUGIN_").size()));
  }
  return given;
}

}  // namespace verdaline::env
