// Fuzzes the reading of manifests against yaml-cpp: a document the plain
// reader reads parses to the same key and text, and two manifests (the
// input split at its first form feed, or the input and the same with its
// first digit changed) give the report, or the failure, that parsing every
// document gives, in which every Secret is masked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/diff/manifest.h"
#include "internal/diff/plainyaml.h"
#include "internal/diff/reference.h"
#include "internal/diff/report.h"
#include "internal/diff/yamltext.h"

namespace {

using namespace verdaline::diff;

void check(bool ok) {
  if (!ok) std::abort();
}

// yaml-cpp 0.7 never returns from LoadAll, allocating all the while, where
// a comma stands outside a flow collection in place of a node (its issue
// 1040), as in ",", "!x ," or "\"\",x". Both paths alike would hang, so an
// input with a comma that no "[" or "{" before it on its line opens is left
// out.
bool hangsYamlCpp(std::string_view text) {
  for (size_t comma = text.find(','); comma != std::string_view::npos; comma = text.find(',', comma + 1)) {
    const size_t newline = text.rfind('\n', comma);
    const size_t lineStart = newline == std::string_view::npos ? 0 : newline + 1;
    if (text.substr(lineStart, comma - lineStart).find_first_of("[{") == std::string_view::npos) return true;
  }
  return false;
}

void plainAgainstParsed(std::string_view doc) {
  std::optional<PlainDocument> plain = ReadPlainly(doc);
  // An object with items is its items, which the parser reads.
  if (!plain || plain->hasItems) return;
  verdaline::base::Result<std::vector<Resource>> parsed = ParseManifest(doc);
  check(parsed.ok() && parsed->size() == 1);
  check((*parsed)[0].key == plain->key);
  check(ToYAML((*parsed)[0].doc) == plain->text);
  check(DocumentText((*parsed)[0].doc) == plain->text);
}

verdaline::base::Result<Report> readAndCompare(std::string_view before, std::string_view after, const Style& style) {
  verdaline::base::Result<std::vector<Resource>> a = ReadManifest(before);
  if (!a.ok()) return a.status();
  verdaline::base::Result<std::vector<Resource>> b = ReadManifest(after);
  if (!b.ok()) return b.status();
  return Compare(std::move(*a), std::move(*b), style);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (hangsYamlCpp(input)) return 0;
  plainAgainstParsed(input);

  std::string before(input), after;
  if (size_t feed = input.find('\f'); feed != std::string_view::npos) {
    before = std::string(input.substr(0, feed));
    after = std::string(input.substr(feed + 1));
  } else {
    after = before;
    if (size_t digit = after.find_first_of("0123456789"); digit != std::string::npos) {
      after[digit] = after[digit] == '9' ? '0' : static_cast<char>(after[digit] + 1);
    }
  }
  // A manifest of other bytes is parsed whole on both paths.
  if (!PlainBytes(before) || !PlainBytes(after) || hangsYamlCpp(after)) return 0;
  const Style style{static_cast<int>(size % 4), size % 2 == 0};
  verdaline::base::Result<Report> now = readAndCompare(before, after, style);
  verdaline::base::Result<Report> then = reference::CompareManifests(before, after, style);
  check(now.ok() == then.ok());
  if (now.ok()) {
    check(now->text == then->text);
  } else {
    check(now.status().message() == then.status().message());
  }
  return 0;
}
