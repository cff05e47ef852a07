/*
 * Finds out and words how a release stands after a failed atomic upgrade. AskReleaseStatus runs
 * helm and passes its captured answer to ParseReleaseStatus; AtomicOutcome turns the result into
 * one sentence. An empty optional means that helm knows no such release, while an error means that
 * the state could not be learned, so the two must stay apart.
 */
#include "internal/run/releasestatus.h"

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <charconv>

#include "internal/run/cmd.h"

namespace verdaline::run {
namespace {

constexpr std::string_view kRollbackTo = "Rollback to ";

// The revision a rollback went back to, from helm's description "Rollback to N"; 0 if none.
int rolledBackTo(std::string_view description) {
  if (!description.starts_with(kRollbackTo)) return 0;
  description.remove_prefix(kRollbackTo.size());
  int revision = 0;
  auto [end, ec] = std::from_chars(description.data(), description.data() + description.size(), revision);
  // The whole rest must be a number: "Rollback to 12" gives 12, but trailing words, no digits or a
  // number too large for int give 0, which is no valid revision.
  return ec == std::errc() && end == description.data() + description.size() ? revision : 0;
}

// A missing key, a list or an object gives an empty text, so callers need only one check.
std::string scalarAt(const YAML::Node& node, const char* key) {
  YAML::Node value = node[key];
  return value && value.IsScalar() ? value.Scalar() : "";
}

}  // namespace

// JSON is YAML too, so the YAML library reads helm's answer.
base::Result<ReleaseStatus> ParseReleaseStatus(std::string_view json) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(json));
  } catch (const YAML::Exception& e) {
    // The parser counts lines from 0; people count from 1.
    return base::Status::Error(fmt::format("helm's status does not parse: line {}: {}", e.mark.line + 1, e.msg));
  }
  // An empty answer loads as a null node without an exception, so it is caught here.
  if (!root.IsMap()) return base::Status::Error("helm's status is not an object");
  ReleaseStatus got;
  std::string version = scalarAt(root, "version");
  auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), got.version);
  if (ec != std::errc() || end != version.data() + version.size() || got.version <= 0) {
    return base::Status::Error("helm's status names no revision");
  }
  YAML::Node info = root["info"];
  if (info && info.IsMap()) {
    got.status = scalarAt(info, "status");
    got.description = scalarAt(info, "description");
  }
  return got;
}

std::string AtomicOutcome(std::string_view release, const std::optional<ReleaseStatus>& status) {
  if (!status) return fmt::format("release {} is not installed: helm removed the failed install", release);
  // Both signs are needed: the description alone could belong to a rollback that did not complete.
  // A deployed revision 3 described as "Rollback to 1" reads "rolled back to revision 1 (as
  // revision 3)", since a rollback adds a new revision.
  if (int to = rolledBackTo(status->description); to > 0 && status->status == "deployed") {
    return fmt::format("release {} is rolled back to revision {} (as revision {})", release, to, status->version);
  }
  std::string reason = status->description.empty() ? "" : ": " + status->description;
  if (status->status == "failed") {
    return fmt::format("release {} failed at revision {} and is not rolled back{}", release, status->version, reason);
  }
  return fmt::format("release {} is {} at revision {} and is not rolled back{}", release,
                     status->status.empty() ? "in an unknown state" : status->status, status->version, reason);
}

// helm says "Error: release: not found" when no revision of the release is left.
base::Result<std::optional<ReleaseStatus>> AskReleaseStatus(const config& c, const env::Config& s) {
  std::vector<std::string> args = c.globalFlags();
  args.insert(args.end(), {"status", s.Release, "--output", "json"});
  std::unique_ptr<cmd> runner = command(std::string(helmExecutable), std::move(args));
  base::StringOutput errors;
  runner->Stderr(&errors);
  if (c.debug) c.Trace(fmt::format("Asking helm the release's state: '{}'\n", runner->String()));
  // The answer holds the release's values and manifest: it is read, never shown.
  Captured got = runner->Output();
  if (!got.status.ok()) {
    // Only this text in helm's error output counts as a missing release; any other failure is
    // passed on as an error.
    if (errors.str().find("release: not found") != std::string::npos) return std::optional<ReleaseStatus>();
    return base::Status::Wrap("helm status: ", got.status);
  }
  base::Result<ReleaseStatus> parsed = ParseReleaseStatus(got.bytes);
  if (!parsed.ok()) return parsed.status();
  return std::optional<ReleaseStatus>(*parsed);
}

}  // namespace verdaline::run
