// The report as the diff mode made it before it read documents by their
// text: every document parsed with yaml-cpp and written again (ToYAML), and
// the two texts of each resource compared whole by dtl. The tests, the fuzz
// target and the benchmark hold the report against it; the plugin never
// includes this file.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dtl/dtl.hpp>

#include "internal/diff/linediff.h"
#include "internal/diff/manifest.h"
#include "internal/diff/mask.h"
#include "internal/diff/report.h"

namespace verdaline::diff::reference {

namespace detail {

using Lines = std::vector<std::string>;
using Edit = std::pair<std::string, dtl::elemInfo>;

inline Lines splitLines(std::string_view text) {
  Lines lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// GNU diff's numbering: a side with no line in the hunk names the line before it.
inline std::string range(size_t before, size_t count) {
  size_t start = count == 0 ? before : before + 1;
  return count == 1 ? fmt::format("{}", start) : fmt::format("{},{}", start, count);
}

inline void writeLine(std::string& out, char mark, const std::string& text, const Style& style) {
  std::string_view paint = mark == '-' ? kRed : mark == '+' ? kGreen : std::string_view();
  std::string line = ShownLine(text, style);
  if (style.color && !paint.empty()) {
    fmt::format_to(std::back_inserter(out), "{}{}{}{}\n", paint, mark, line, kReset);
  } else {
    fmt::format_to(std::back_inserter(out), "{}{}\n", mark, line);
  }
}

// Writes the edits [from, to) as one hunk; `oldBefore` and `newBefore` count
// each side's lines before it.
inline void writeHunk(std::string& out, const std::vector<Edit>& edits, size_t from, size_t to, size_t oldBefore,
                      size_t newBefore, const Style& style) {
  size_t oldCount = 0, newCount = 0;
  for (size_t i = from; i < to; ++i) {
    if (edits[i].second.type != dtl::SES_ADD) ++oldCount;
    if (edits[i].second.type != dtl::SES_DELETE) ++newCount;
  }
  std::string header = fmt::format("@@ -{} +{} @@", range(oldBefore, oldCount), range(newBefore, newCount));
  if (style.color) header = fmt::format("{}{}{}", kCyan, header, kReset);
  out += header + "\n";
  // As diff -u writes a change: the removed lines, then the added ones.
  for (size_t i = from; i < to;) {
    if (edits[i].second.type == dtl::SES_COMMON) {
      writeLine(out, ' ', edits[i++].first, style);
      continue;
    }
    size_t end = i;
    while (end < to && edits[end].second.type != dtl::SES_COMMON) ++end;
    for (size_t k = i; k < end; ++k) {
      if (edits[k].second.type == dtl::SES_DELETE) writeLine(out, '-', edits[k].first, style);
    }
    for (size_t k = i; k < end; ++k) {
      if (edits[k].second.type == dtl::SES_ADD) writeLine(out, '+', edits[k].first, style);
    }
    i = end;
  }
}

}  // namespace detail

/// The hunks that turn `before` into `after`, dtl's edit script over the whole texts.
inline std::string UnifiedDiff(std::string_view before, std::string_view after, const Style& style) {
  detail::Lines a = detail::splitLines(before), b = detail::splitLines(after);
  dtl::Diff<std::string, detail::Lines> diff(a, b);
  diff.onHuge();
  diff.compose();
  const std::vector<detail::Edit>& edits = diff.getSes().getSequence();
  const size_t context = static_cast<size_t>(std::max(style.context, 0));

  std::string out;
  size_t i = 0, oldLine = 0, newLine = 0;  // lines of each side before edit i
  while (i < edits.size()) {
    size_t change = i;
    while (change < edits.size() && edits[change].second.type == dtl::SES_COMMON) ++change;
    if (change == edits.size()) break;
    // A hunk runs from `context` lines before its first change to `context`
    // lines after its last, taking in every change closer than twice that.
    size_t from = change - std::min(context, change - i);
    size_t end = change;
    for (;;) {
      while (end < edits.size() && edits[end].second.type != dtl::SES_COMMON) ++end;
      size_t common = end;
      while (common < edits.size() && edits[common].second.type == dtl::SES_COMMON) ++common;
      if (common == edits.size() || common - end > 2 * context) break;
      end = common;
    }
    size_t to = std::min(edits.size(), end + context);
    for (size_t k = i; k < from; ++k) ++oldLine, ++newLine;
    detail::writeHunk(out, edits, from, to, oldLine, newLine, style);
    for (size_t k = from; k < to; ++k) {
      if (edits[k].second.type != dtl::SES_ADD) ++oldLine;
      if (edits[k].second.type != dtl::SES_DELETE) ++newLine;
    }
    i = to;
  }
  return out;
}

namespace detail {

inline std::string heading(const Key& key, std::string_view what, std::string_view paint, const Style& style) {
  std::string name = ShownLine(key.String(), style);
  if (!style.color) return fmt::format("{}: {}\n", name, what);
  return fmt::format("{}{}: {}{}\n", paint, name, what, kReset);
}

inline Report compare(std::vector<Resource> before, std::vector<Resource> after, const Style& style) {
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
    std::string hunks = reference::UnifiedDiff(ToYAML(found->second->doc), ToYAML(r.doc), style);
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

}  // namespace detail

/// The report of the parsed resources `before` and `after`, as Compare made it.
inline base::Result<Report> Compare(std::vector<Resource> before, std::vector<Resource> after, const Style& style) {
  try {
    return detail::compare(std::move(before), std::move(after), style);
  } catch (const YAML::Exception& e) {
    return base::Status::Error(fmt::format("comparing the manifests: {}", e.what()));
  }
}

/// The report of two manifests, each parsed whole.
inline base::Result<Report> CompareManifests(std::string_view before, std::string_view after, const Style& style) {
  base::Result<std::vector<Resource>> a = ParseManifest(before);
  if (!a.ok()) return a.status();
  base::Result<std::vector<Resource>> b = ParseManifest(after);
  if (!b.ok()) return b.status();
  return reference::Compare(std::move(*a), std::move(*b), style);
}

}  // namespace verdaline::diff::reference
