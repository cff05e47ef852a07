#include "internal/diff/linediff.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <dtl/dtl.hpp>

#include "internal/base/quote.h"

namespace verdaline::diff {

namespace {

using Lines = std::vector<std::string>;
using Edit = std::pair<std::string, dtl::elemInfo>;

Lines splitLines(std::string_view text) {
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
std::string range(size_t before, size_t count) {
  size_t start = count == 0 ? before : before + 1;
  return count == 1 ? fmt::format("{}", start) : fmt::format("{},{}", start, count);
}

void writeLine(std::string& out, char mark, const std::string& text, const Style& style) {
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
void writeHunk(std::string& out, const std::vector<Edit>& edits, size_t from, size_t to, size_t oldBefore,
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

}  // namespace

// Redacted first, so that a secret is matched as it was given; then every
// unprintable character escaped as the traces escape them, so that a value
// holding ESC or CR can neither colour nor overwrite a line of the report.
std::string ShownLine(std::string_view line, const Style& style) {
  return base::EscapeUnprintable(style.secrets == nullptr ? std::string(line) : style.secrets->Redact(line));
}

std::string UnifiedDiff(std::string_view before, std::string_view after, const Style& style) {
  Lines a = splitLines(before), b = splitLines(after);
  dtl::Diff<std::string, Lines> diff(a, b);
  diff.onHuge();
  diff.compose();
  const std::vector<Edit>& edits = diff.getSes().getSequence();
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
    writeHunk(out, edits, from, to, oldLine, newLine, style);
    for (size_t k = from; k < to; ++k) {
      if (edits[k].second.type != dtl::SES_ADD) ++oldLine;
      if (edits[k].second.type != dtl::SES_DELETE) ++newLine;
    }
    i = to;
  }
  return out;
}

}  // namespace verdaline::diff
