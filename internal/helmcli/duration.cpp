#include "internal/helmcli/duration.h"

#include <string>

#include "internal/base/ascii.h"
#include "internal/base/goduration.h"

namespace verdaline::helmcli {

std::optional<std::chrono::nanoseconds> ParseHelmDuration(std::string_view text) {
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (base::justNumbers(digits)) return base::ParseGoDuration(std::string(digits) + "s");
  return base::ParseGoDuration(text);
}

}  // namespace verdaline::helmcli
