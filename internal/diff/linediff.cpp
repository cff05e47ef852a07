#include "internal/diff/linediff.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "internal/base/quote.h"
#include "internal/diff/editscript.h"

namespace verdaline::diff {

namespace {

using Lines = std::vector<std::string_view>;

Lines splitLines(std::string_view text) {
  Lines lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

/// Below this many changed lines on either side, the search finds the
/// changes in about the time a look for lines common to both sides takes.
constexpr size_t kFewChanged = 32;

// A set of lines of one text, as their numbers there: an open-addressing
// table sized once, of eight bytes a slot.
class LineSet {
 public:
  LineSet(const Lines& lines, size_t first, size_t end) : lines_(lines) {
    size_t capacity = 16;
    while (capacity < 2 * (end - first)) capacity *= 2;
    slots_.assign(capacity, Slot{0, 0});
    for (size_t k = first; k < end; ++k) insert(k);
  }

  bool Contains(std::string_view line) const {
    const uint32_t h = hash(line);
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.line == 0) return false;
      if (s.hash == h && lines_[s.line - 1] == line) return true;
    }
  }

 private:
  struct Slot {
    uint32_t hash, line;  // the line's number plus one; 0 for an empty slot
  };

  static uint32_t hash(std::string_view line) { return static_cast<uint32_t>(std::hash<std::string_view>()(line)); }

  void insert(size_t k) {
    const uint32_t h = hash(lines_[k]);
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.line == 0) {
        s = {h, static_cast<uint32_t>(k + 1)};
        return;
      }
      if (s.hash == h && lines_[s.line - 1] == lines_[k]) return;
    }
  }

  const Lines& lines_;
  std::vector<Slot> slots_;
};

// Whether the lines that differ, [pre, size - suf) of each side, have no
// line in common with the other side's, nor with the common suffix: then
// the only shortest script removes all of them, adds all of them and keeps
// the suffix, and so does dtl's where it cuts a long search, since no point
// its search reaches on the diagonal it records is inside the suffix but
// where both sides are at the same line of it.
bool nothingShared(const Lines& a, const Lines& b, size_t pre, size_t suf) {
  if (a.size() > UINT32_MAX || b.size() > UINT32_MAX) return false;
  const LineSet removed(a, pre, a.size() - suf);
  for (size_t k = pre; k + suf < b.size(); ++k) {
    if (removed.Contains(b[k])) return false;
  }
  if (suf == 0) return true;
  const LineSet added(b, pre, b.size() - suf);
  for (size_t k = a.size() - suf; k < a.size(); ++k) {
    if (removed.Contains(a[k]) || added.Contains(a[k])) return false;
  }
  return true;
}

// The changes that turn `a` into `b`: exactly those dtl finds over the whole
// texts. The common prefix is left out of the search, as GNU diff leaves it
// out, which changes nothing of what the search finds, since it follows the
// prefix before anything else. The common suffix is left out only where the
// script is forced (nothingShared): elsewhere the search may place a change
// among repeated lines otherwise than a search without the suffix would.
std::vector<Change> changesOf(const Lines& a, const Lines& b) {
  size_t pre = 0;
  while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) ++pre;
  if (pre == a.size() && pre == b.size()) return {};
  size_t suf = 0;
  while (suf < a.size() - pre && suf < b.size() - pre && a[a.size() - 1 - suf] == b[b.size() - 1 - suf]) ++suf;
  const size_t removed = a.size() - pre - suf, added = b.size() - pre - suf;
  if (removed == 0 || added == 0 || std::min(removed, added) > kFewChanged) {
    if (nothingShared(a, b, pre, suf)) return {{pre, removed, pre, added}};
  }
  return EditScript(a, b, pre);
}

// GNU diff's numbering: a side with no line in the hunk names the line before it.
std::string range(size_t before, size_t count) {
  size_t start = count == 0 ? before : before + 1;
  return count == 1 ? fmt::format("{}", start) : fmt::format("{},{}", start, count);
}

bool printableASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Appends ShownLine(text, style), without a copy where nothing is redacted or escaped.
void appendShown(std::string& out, std::string_view text, const Style& style) {
  std::vector<base::Secrets::Span> spans;
  if (style.secrets != nullptr) spans = style.secrets->Spans(text);
  if (spans.empty() && printableASCII(text)) {
    out += text;
  } else {
    out += base::EscapeUnprintable(spans.empty() ? std::string(text) : base::ReplaceSpans(text, spans));
  }
}

/// What the hunks are written to.
struct Out {
  static constexpr size_t kChunk = size_t{64} * 1024;

  std::string& text;
  const Drain& drain;

  /// Hands the text on once it is long enough.
  void Line() {
    if (drain && text.size() >= kChunk) drain(text);
  }
};

void writeLine(Out& to, char mark, std::string_view text, const Style& style) {
  std::string& out = to.text;
  const std::string_view paint = mark == '-' ? kRed : mark == '+' ? kGreen : std::string_view();
  const bool colored = style.color && !paint.empty();
  if (colored) out += paint;
  out += mark;
  appendShown(out, text, style);
  if (colored) out += kReset;
  out += '\n';
  to.Line();
}

void writeLines(Out& out, char mark, const Lines& lines, size_t from, size_t to, const Style& style) {
  for (size_t k = from; k < to; ++k) writeLine(out, mark, lines[k], style);
}

// Writes changes [first, last] as one hunk with `lead` lines of context
// before it and `trail` after. As diff -u writes a change: the removed
// lines, then the added ones.
void writeHunk(Out& out, const Lines& a, const Lines& b, const Change* first, const Change* last, size_t lead,
               size_t trail, const Style& style) {
  const size_t aFrom = first->a - lead, bFrom = first->b - lead;
  const size_t aTo = last->a + last->aCount + trail, bTo = last->b + last->bCount + trail;
  std::string header = fmt::format("@@ -{} +{} @@", range(aFrom, aTo - aFrom), range(bFrom, bTo - bFrom));
  if (style.color) header = fmt::format("{}{}{}", kCyan, header, kReset);
  out.text += header;
  out.text += '\n';
  writeLines(out, ' ', a, aFrom, first->a, style);
  for (const Change* c = first; c <= last; ++c) {
    writeLines(out, '-', a, c->a, c->a + c->aCount, style);
    writeLines(out, '+', b, c->b, c->b + c->bCount, style);
    writeLines(out, ' ', a, c->a + c->aCount, c == last ? aTo : (c + 1)->a, style);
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
  std::string out;
  AppendUnifiedDiff(out, {}, before, after, style);
  return out;
}

// A hunk runs from `context` lines before its first change to `context`
// lines after its last, taking in every change closer than twice that.
bool AppendUnifiedDiff(std::string& text, std::string_view heading, std::string_view before, std::string_view after,
                       const Style& style, const Drain& drain) {
  if (before == after) return false;
  const Lines a = splitLines(before), b = splitLines(after);
  const std::vector<Change> changes = changesOf(a, b);
  if (changes.empty()) return false;
  Out out{text, drain};
  out.text += heading;
  const size_t context = static_cast<size_t>(std::max(style.context, 0));
  size_t written = 0;  // the old text's lines up to the end of the last hunk
  for (size_t i = 0; i < changes.size();) {
    size_t j = i;
    while (j + 1 < changes.size() && changes[j + 1].a - (changes[j].a + changes[j].aCount) <= 2 * context) ++j;
    const size_t lead = std::min(context, changes[i].a - written);
    const size_t end = changes[j].a + changes[j].aCount;
    const size_t trail = std::min(context, a.size() - end);
    writeHunk(out, a, b, &changes[i], &changes[j], lead, trail, style);
    written = end + trail;
    i = j + 1;
  }
  return true;
}

}  // namespace verdaline::diff
