#include "internal/helmcli/helmversion.h"

#include <charconv>

namespace verdaline::helmcli {

int ParseHelmMajor(std::string_view version) {
  while (!version.empty() && (version.front() == ' ' || version.front() == '\n')) version.remove_prefix(1);
  if (version.starts_with('v')) version.remove_prefix(1);
  int major = 0;
  auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), major);
  if (ec != std::errc() || end == version.data() + version.size() || *end != '.' || major <= 0) return 0;
  return major;
}

}  // namespace verdaline::helmcli
