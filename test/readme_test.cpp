// Keeps the manual true to the code: the settings reference, docs/settings.md,
// lists exactly the settings the plugin reads, each once, in tables grouped by
// task, with the environment keys that set it (highest precedence first), its
// type and its default; and every key under `settings:` in the yaml examples of
// README.md and of every page in docs/ is one of those settings or a
// repository's credential (repo_<key>_username, repo_<key>_password). The
// expected rows come from the field descriptors themselves, so a setting that
// is added, renamed or given another key fails here until the manual follows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "internal/base/file.h"
#include "internal/env/decode.h"
#include "internal/env/fields.h"

#ifndef VERDALINE_SOURCE_DIR
#error "VERDALINE_SOURCE_DIR must name the source tree"
#endif

namespace verdaline::readme {

/// One row of the settings table, as far as it can be checked.
struct SettingRow {
  std::string name;               ///< the key under `settings:`, such as "kube_api_server"
  std::vector<std::string> keys;  ///< the environment keys, highest precedence first
  std::string type;               ///< "text", "flag", "list", "digits" or "words"
  std::string fallback;           ///< the default: "empty", "false" or "empty list"
  bool operator==(const SettingRow&) const = default;
};

void PrintTo(const SettingRow& row, std::ostream* os) {
  *os << "{" << row.name << " [";
  for (size_t i = 0; i < row.keys.size(); ++i) *os << (i ? ", " : "") << row.keys[i];
  *os << "] " << row.type << " " << row.fallback << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// The page of the settings reference, from the source tree's top.
constexpr std::string_view kSettingsPage = "docs/settings.md";
/// The first column's name in the header of every table of settings.
constexpr std::string_view kSettingColumn = "Setting";

std::string readSource(std::string_view relative) {
  verdaline::base::Result<std::string> text =
      verdaline::base::ReadFile(std::string(VERDALINE_SOURCE_DIR) + "/" + std::string(relative));
  EXPECT_TRUE(text.ok()) << text.status().message();
  return text.ok() ? *text : std::string();
}

/// README.md and every Markdown page of docs/, as paths from the source
/// tree's top, in a fixed order.
std::vector<std::string> manualPages() {
  std::vector<std::string> pages;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(VERDALINE_SOURCE_DIR) + "/docs", ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".md") {
      pages.push_back("docs/" + entry.path().filename().string());
    }
  }
  EXPECT_FALSE(ec) << "cannot list docs/: " << ec.message();
  std::sort(pages.begin(), pages.end());
  pages.insert(pages.begin(), "README.md");
  return pages;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- What the table must say, from the descriptors ----------------------

/// The type column for a field: its form where it has one, else what its
/// member holds.
template <class R>
std::string typeOf(const env::Field<R>& field) {
  if (field.form == env::Form::digits) return "digits";
  if (field.form == env::Form::words) return "words";
  return std::visit(
      [](auto m) -> std::string {
        using T = std::remove_cvref_t<decltype(std::declval<R>().*m)>;
        if constexpr (std::is_same_v<T, bool>) return "flag";
        if constexpr (std::is_same_v<T, std::vector<std::string>>) return "list";
        if constexpr (std::is_same_v<T, std::string>) return "text";
        return "stream";
      },
      field.member);
}

std::string defaultOf(const std::string& type) {
  if (type == "flag") return "false";
  if (type == "list") return "empty list";
  return "empty";
}

/// Every setting read from the environment, in declaration order: the plain
/// key, the PLUGIN_ key, then the older plain and PLUGIN_ keys of the same
/// field, which is the order of precedence.
std::vector<SettingRow> expectedRows() {
  std::vector<SettingRow> rows;
  for (const env::Field<env::Config>& f : env::ConfigFields()) {
    if (f.ignored) continue;
    std::string plain = env::KeyOf(f.name, f.explicitName, f.splitWords, "");
    SettingRow row{lower(plain), {plain, env::KeyOf(f.name, f.explicitName, f.splitWords, "plugin")},
                   typeOf<env::Config>(f), ""};
    row.fallback = defaultOf(row.type);
    for (const env::Field<env::Config>& a : env::AliasFields()) {
      if (a.name != f.name) continue;
      row.keys.push_back(env::KeyOf(a.name, a.explicitName, a.splitWords, ""));
      row.keys.push_back(env::KeyOf(a.name, a.explicitName, a.splitWords, "plugin"));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- What the README says -------------------------------------------------

/// The trimmed cells of a table line "| a | b |".
std::vector<std::string> cellsOf(std::string_view line) {
  line = trim(line);
  if (line.starts_with('|')) line.remove_prefix(1);
  if (line.ends_with('|')) line.remove_suffix(1);
  std::vector<std::string> cells;
  for (;;) {
    size_t bar = line.find('|');
    cells.emplace_back(trim(line.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  return cells;
}

/// The name inside "`name`"; anything else comes back as written, so that a
/// comparison shows it.
std::string unquote(std::string_view cell) {
  if (cell.size() > 2 && cell.front() == '`' && cell.back() == '`' &&
      cell.substr(1, cell.size() - 2).find('`') == std::string_view::npos) {
    return std::string(cell.substr(1, cell.size() - 2));
  }
  return "not backticked: " + std::string(cell);
}

/// The keys of a cell "`A`, `B`, `C`".
std::vector<std::string> keysOf(std::string_view cell) {
  std::vector<std::string> keys;
  for (;;) {
    size_t comma = cell.find(", ");
    keys.push_back(unquote(cell.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    cell.remove_prefix(comma + 2);
  }
  return keys;
}

/// The rows of every table whose header's first cell is "Setting": setting,
/// keys, type and default are its first four columns. Other tables, and the
/// header and rule of each, are skipped.
std::vector<SettingRow> readSettingsTables(std::string_view text) {
  std::vector<std::string_view> lines = splitLines(text);
  std::vector<SettingRow> rows;
  for (auto it = lines.begin(); it != lines.end();) {
    bool header = trim(*it).starts_with('|') && (it == lines.begin() || !trim(*(it - 1)).starts_with('|'));
    if (!header || cellsOf(*it).front() != kSettingColumn) {
      ++it;
      continue;
    }
    it += std::min<std::ptrdiff_t>(2, lines.end() - it);  // the column names, then the rule
    for (; it != lines.end() && trim(*it).starts_with('|'); ++it) {
      std::vector<std::string> cells = cellsOf(*it);
      if (cells.size() < 4) {
        rows.push_back({"malformed row: " + std::string(*it), {}, "", ""});
        continue;
      }
      rows.push_back({unquote(cells[0]), keysOf(cells[1]), cells[2], cells[3]});
    }
  }
  return rows;
}

/// The rows of `rows` that `others` does not hold, each row of `others`
/// matching one of `rows` at most: a row given twice is left over once.
std::vector<SettingRow> rowsLeftOver(const std::vector<SettingRow>& rows, std::vector<SettingRow> others) {
  std::vector<SettingRow> left;
  for (const SettingRow& row : rows) {
    auto match = std::find(others.begin(), others.end(), row);
    if (match == others.end()) {
      left.push_back(row);
    } else {
      others.erase(match);
    }
  }
  return left;
}

size_t indentOf(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

/// The keys directly under every `settings:` mapping of the ```yaml blocks.
/// Deeper lines (a `from_secret:` below a setting, list items) are not keys
/// of the mapping; a line at the indent of `settings:` or less ends it.
std::vector<std::string> yamlSettingKeys(std::string_view text) {
  std::vector<std::string> keys;
  bool inYaml = false;
  bool inSettings = false;
  size_t settingsIndent = 0;
  size_t keyIndent = 0;
  for (std::string_view line : splitLines(text)) {
    std::string_view content = trim(line);
    if (!inYaml) {
      inYaml = content == "```yaml";
      continue;
    }
    if (content.starts_with("```")) {
      inYaml = inSettings = false;
      continue;
    }
    if (content.empty() || content.starts_with('#')) continue;
    size_t indent = indentOf(line);
    if (inSettings && indent <= settingsIndent) inSettings = false;
    if (inSettings) {
      if (keyIndent == 0) keyIndent = indent;
      if (indent == keyIndent) keys.emplace_back(trim(content.substr(0, content.find(':'))));
      continue;
    }
    std::string_view item = content.starts_with("- ") ? trim(content.substr(2)) : content;
    if (item.starts_with("settings:")) {
      if (trim(item.substr(9)).empty()) {
        inSettings = true;
        settingsIndent = indent + (item.size() < content.size() ? 2 : 0);
        keyIndent = 0;
      } else {
        keys.push_back("inline mapping: " + std::string(item));
      }
    }
  }
  return keys;
}

/// Whether `key` is the setting of a repository's user name or password,
/// repo_<key>_username or repo_<key>_password, with <key> a repository's
/// KEY in lower case.
bool isRepoCredential(std::string_view key) {
  if (!key.starts_with("repo_")) return false;
  key.remove_prefix(5);
  for (std::string_view suffix : {"_username", "_password"}) {
    if (!key.ends_with(suffix) || key.size() == suffix.size()) continue;
    std::string_view middle = key.substr(0, key.size() - suffix.size());
    return std::all_of(middle.begin(), middle.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
  }
  return false;
}

// ---- The manual itself -----------------------------------------------------

TEST(Readme, SettingsReferenceListsEverySettingOnceWithItsKeysInPrecedenceOrder) {
  std::string text = readSource(kSettingsPage);
  ASSERT_FALSE(text.empty()) << "cannot read " << VERDALINE_SOURCE_DIR << "/" << kSettingsPage;
  std::vector<SettingRow> want = expectedRows();
  ASSERT_FALSE(want.empty());
  std::vector<SettingRow> got = readSettingsTables(text);
  EXPECT_THAT(rowsLeftOver(want, got), IsEmpty())
      << "settings that the tables of " << kSettingsPage << " headed \"" << kSettingColumn
      << "\" lack, or show with other keys, type or default";
  EXPECT_THAT(rowsLeftOver(got, want), IsEmpty())
      << "rows of the tables of " << kSettingsPage << " that are no setting, or repeat one";
}

TEST(Readme, YamlExamplesUseOnlySettingsOfTheReference) {
  std::vector<std::string> names;
  for (const SettingRow& row : expectedRows()) names.push_back(row.name);
  std::vector<std::string> pages = manualPages();
  ASSERT_GT(pages.size(), 1u) << "no pages found in docs/";
  size_t checked = 0;
  for (const std::string& page : pages) {
    std::string text = readSource(page);
    EXPECT_FALSE(text.empty()) << "cannot read " << page;
    for (const std::string& key : yamlSettingKeys(text)) {
      ++checked;
      if (isRepoCredential(key)) continue;
      EXPECT_THAT(names, ::testing::Contains(key)) << "`" << key << "` under settings: in " << page << " is not a setting";
    }
  }
  EXPECT_GT(checked, 0u) << "no `settings:` keys found in the yaml blocks of README.md and docs/";
}

// ---- The readers, on small fixtures ----------------------------------------

TEST(Readme, TableReaderTakesEveryTableHeadedSettingRowByRow) {
  const std::string text =
      "| other | table |\n|---|---|\n| `x` | `X` | text | empty |\n"
      "## The step\n\nSome words.\n\n"
      "| Setting | Keys | Type | Default | What it does |\n"
      "|---|---|---|---|---|\n"
      "| `mode` | `MODE`, `PLUGIN_MODE`, `HELM_COMMAND` | text | empty | picks the steps, a|b |\n"
      "|`debug`|`DEBUG`,`PLUGIN_DEBUG`|flag|false|\n"
      "\nProse between the tables, with | a bar.\n\n"
      "## Values\n\n"
      "|Setting|Keys|Type|Default|\n|---|---|---|---|\n"
      "| values | `VALUES`, PLUGIN_VALUES | list | empty list | |\n"
      "| `short` | `S` |\n"
      "\n| `after` | `AFTER` | text | empty | |\n"
      "\n| setting | Helm 3 | Helm 4 | x |\n|---|---|---|---|\n| `dry_run` | `--dry-run` | a | b |\n";
  EXPECT_THAT(readSettingsTables(text),
              ElementsAre(SettingRow{"mode", {"MODE", "PLUGIN_MODE", "HELM_COMMAND"}, "text", "empty"},
                          SettingRow{"debug", {"not backticked: `DEBUG`,`PLUGIN_DEBUG`"}, "flag", "false"},
                          SettingRow{"not backticked: values", {"VALUES", "not backticked: PLUGIN_VALUES"},
                                     "list", "empty list"},
                          SettingRow{"malformed row: | `short` | `S` |", {}, "", ""}));
  EXPECT_THAT(readSettingsTables("| `mode` | `MODE` | text | empty |\n"), IsEmpty());
  EXPECT_THAT(readSettingsTables("| Setting | Keys | Type | Default |"), IsEmpty()) << "a header alone";
}

TEST(Readme, LeftOverRowsCountEachRowAsOftenAsItIsGiven) {
  const SettingRow mode{"mode", {"MODE", "PLUGIN_MODE"}, "text", "empty"};
  const SettingRow debug{"debug", {"DEBUG", "PLUGIN_DEBUG"}, "flag", "false"};
  const SettingRow debugText{"debug", {"DEBUG", "PLUGIN_DEBUG"}, "text", "false"};
  EXPECT_THAT(rowsLeftOver({mode, debug}, {debug, mode}), IsEmpty());
  EXPECT_THAT(rowsLeftOver({mode, debug}, {mode}), ElementsAre(debug));
  EXPECT_THAT(rowsLeftOver({debug, mode, debug}, {mode, debug}), ElementsAre(debug)) << "a repeated row";
  EXPECT_THAT(rowsLeftOver({debugText}, {debug}), ElementsAre(debugText)) << "another type";
}

TEST(Readme, RepoCredentialKeysAreRecognised) {
  for (const char* key : {"repo_internal_username", "repo_my_charts_v2_password", "repo_a_password"}) {
    EXPECT_TRUE(isRepoCredential(key)) << key;
  }
  for (const char* key : {"repo_username", "repo__password", "repo_Internal_username", "repo_x_token",
                          "repo_certificate", "repo-x_username", "oci_username"}) {
    EXPECT_FALSE(isRepoCredential(key)) << key;
  }
}

TEST(Readme, YamlReaderTakesOnlyTheKeysDirectlyUnderSettings) {
  const std::string text =
      "```yaml\n"
      "steps:\n"
      "  - name: deploy\n"
      "    image: example/verdaline:latest\n"
      "    settings:\n"
      "      # a comment\n"
      "      mode: upgrade\n"
      "      kube_token:\n"
      "        from_secret: token\n"
      "\n"
      "      values_files:\n"
      "        - a.yaml\n"
      "    when:\n"
      "      event: push\n"
      "  - name: lint\n"
      "    settings:\n"
      "      chart: ./c\n"
      "```\n"
      "```text\n"
      "settings:\n"
      "  not_yaml: 1\n"
      "```\n"
      "```yaml\n"
      "- settings: {mode: help}\n"
      "- settings:\n"
      "    lint_strictly: true\n"
      "```\n";
  EXPECT_THAT(yamlSettingKeys(text), ElementsAre("mode", "kube_token", "values_files", "chart",
                                                 "inline mapping: settings: {mode: help}", "lint_strictly"));
}

}  // namespace
}  // namespace verdaline::readme
