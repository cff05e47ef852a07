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

// The texts of a resource on both sides, made where they must be in
// `made`. A Secret is parsed only now, where it was kept as its source, and
// masked with the other side's, as MaskSecrets masks each pair of Secrets
// apart from the others.
base::Status textsOf(const Resource& deployed, const Resource& upgraded, std::string (&made)[2],
                     std::string_view (&texts)[2]) {
  if (deployed.key.kind != "Secret") {
    texts[0] = textOf(deployed, made[0]);
    texts[1] = textOf(upgraded, made[1]);
    return base::Status();
  }
  base::Result<Resource> b = ParseSource(deployed);
  if (!b.ok()) return b.status();
  base::Result<Resource> a = ParseSource(upgraded);
  if (!a.ok()) return a.status();
  std::vector<Resource> bs{std::move(*b)}, as{std::move(*a)};
  MaskSecrets(bs, as);
  texts[0] = textOf(bs[0], made[0]);
  texts[1] = textOf(as[0], made[1]);
  return base::Status();
}

// With `out`, the report's text is written there once it is long enough,
// and at the end.
base::Result<Report> compare(std::vector<Resource> before, std::vector<Resource> after, const Style& style,
                             base::OutputStream* out) {
  std::map<std::reference_wrapper<const Key>, Resource*, std::less<Key>> deployed;
  for (Resource& r : before) deployed.emplace(r.key, &r);

  Report report;
  base::Status written;
  Drain drain;
  if (out != nullptr) {
    drain = [&](std::string& text) {
      if (written.ok()) written = out->Write(text);
      text.clear();
    };
  }
  for (Resource& r : after) {
    auto found = deployed.find(r.key);
    if (found == deployed.end()) {
      report.text += heading(r.key, "added", kGreen, style);
      ++report.summary.add;
      continue;
    }
    std::string made[2];
    std::string_view texts[2];
    if (base::Status s = textsOf(*found->second, r, made, texts); !s.ok()) return s;
    if (texts[0] != texts[1]) {
      report.summary.change +=
          AppendUnifiedDiff(report.text, heading(r.key, "changed", kYellow, style), texts[0], texts[1], style, drain);
    }
    // Neither text is needed again; a large release need not keep them.
    std::string().swap(found->second->text);
    std::string().swap(r.text);
    deployed.erase(found);
  }
  for (const Resource& r : before) {
    if (deployed.count(r.key) == 0) continue;
    report.text += heading(r.key, "removed", kRed, style);
    ++report.summary.remove;
  }
  report.text += report.summary.String() + "\n";
  if (drain) drain(report.text);
  if (!written.ok()) return written;
  return report;
}

}  // namespace

namespace {

base::Result<Report> compareCaught(std::vector<Resource> before, std::vector<Resource> after, const Style& style,
                                   base::OutputStream* out) {
  try {
    return compare(std::move(before), std::move(after), style, out);
  } catch (const YAML::Exception& e) {
    return base::Status::Error(fmt::format("comparing the manifests: {}", e.what()));
  }
}

}  // namespace

base::Result<Report> Compare(std::vector<Resource> before, std::vector<Resource> after, const Style& style) {
  return compareCaught(std::move(before), std::move(after), style, nullptr);
}

base::Result<Report> Compare(std::vector<Resource> before, std::vector<Resource> after, const Style& style,
                             base::OutputStream& out) {
  return compareCaught(std::move(before), std::move(after), style, &out);
}

}  // namespace verdaline::diff
