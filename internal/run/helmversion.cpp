/*
 * Asks helm for its version and reduces the answer to a major number. ParseHelmMajor returns 0 for
 * anything unreadable, and HelmMajorVersion turns that into 3, so an odd answer does not stop an
 * upgrade, while a signal or an oversized answer does.
 */
#include "internal/run/helmversion.h"

#include <fmt/format.h>

#include <charconv>

#include "internal/base/quote.h"
#include "internal/run/cmd.h"
#include "internal/run/helmenv.h"
#include "internal/run/signals.h"

namespace verdaline::run {

int ParseHelmMajor(std::string_view version) {
  while (!version.empty() && (version.front() == ' ' || version.front() == '\n')) version.remove_prefix(1);
  if (version.starts_with('v')) version.remove_prefix(1);
  int major = 0;
  auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), major);
  // The end is tested before it is dereferenced, so "v4" without a dot gives 0. "v-4.1.0" parses
  // as -4 and is refused by the sign test, and a number too large for int by the error code.
  if (ec != std::errc() || end == version.data() + version.size() || *end != '.' || major <= 0) return 0;
  return major;
}

base::Result<int> HelmMajorVersion(const config& c, std::string_view why) {
  // Must come before the command runs, so that this first helm child already gets the moved
  // folders.
  PrepareHelmFolders();
  std::unique_ptr<cmd> runner = command(std::string(helmExecutable), {"version", "--template", "{{.Version}}"});
  // Only the answer counts; helm's complaints about itself show up in the upgrade.
  runner->Stderr(nullptr);
  if (c.debug) {
    c.Trace(fmt::format("Asking helm its version, since {}: '{}'\n", why,
                        runner->String()));
  }
  Captured got = runner->Output();
  const ExitState* state = runner->ProcessState();
  // A cancelled run stops here, whatever helm did with the signal.
  if ((state != nullptr && state->Signal() != 0) || got.tooLong || CancellationSignal() != 0) {
    return base::Status::Wrap("asking helm its version: ", got.status);
  }
  // A helm that exits with an error counts as no answer.
  int major = got.status.ok() ? ParseHelmMajor(got.bytes) : 0;
  if (c.debug) {
    std::string answer = got.status.ok() ? base::Quote(got.bytes) : got.status.message();
    c.Trace(major > 0 ? fmt::format("helm version: {}, Helm {}\n", answer, major)
                      : fmt::format("helm version: no answer ({}), taking Helm 3\n", answer));
  }
  return major > 0 ? major : 3;
}

}  // namespace verdaline::run
