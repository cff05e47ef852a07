#include "internal/run/ask.h"

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/helmcli/buildinfo.h"
#include "internal/helmcli/helmenv.h"
#include "internal/helmcli/helmversion.h"
#include "internal/helmcli/texts.h"
#include "internal/sys/signals.h"

namespace verdaline::run {

namespace {

base::Status failure(std::string_view what, const base::Status& s) {
  return what.empty() ? s : base::Status::Wrap(fmt::format("{}: ", what), s);
}

// The program a runner runs, as its failures name it.
std::string programOf(const cmd& runner) {
  std::string s = runner.String();
  return s.substr(0, s.find(' '));
}

}  // namespace

std::string Answer::Complaint() const {
  std::string text = err;
  while (text.ends_with('\n')) text.pop_back();
  return text;
}

base::Result<Answer> Ask(cmd& runner, std::string_view what) {
  const std::string program = programOf(runner);
  BoundedOutput err(kMaxCapturedOutput, program);
  runner.Stdout(nullptr);
  runner.Stderr(&err);
  Captured got = runner.Output();
  runner.Stderr(nullptr);
  const ExitState* state = runner.ProcessState();
  // A cancelled run stops here, whatever the child did with the signal.
  if ((state != nullptr && state->Signal() != 0) || sys::CancellationSignal() != 0) return failure(what, got.status);
  if (got.tooLong) return failure(what, BoundedOutput(kMaxCapturedOutput, program).Error());
  if (err.Full()) return failure(what, err.Error());
  return Answer{std::move(got.bytes), std::move(err).Take(), std::move(got.status), state != nullptr};
}

base::Result<Answer> AskHelm(const config& c, std::vector<std::string> args, std::string_view what) {
  std::vector<std::string> all = c.globalFlags();
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  std::unique_ptr<cmd> runner = newHelmCommand(c, std::move(all));
  return Ask(*runner, what);
}

// The answer is read here, never shown: the status holds the release's values.
base::Result<helmcli::ReleaseState> ReadReleaseState(const config& c, const std::string& release,
                                                     std::string* answer) {
  base::Result<Answer> got = AskHelm(c, {"status", release, "--output", "json"}, "reading the release's status");
  if (!got.ok()) return got.status();
  if (!got->started) return base::Status::Wrap("reading the release's status: ", got->status);
  if (got->Failed()) {
    std::string exit = got->status.message();
    if (c.debug) {
      c.Trace(fmt::format("helm status: {}, taking the release for one that does not exist: {}\n", exit,
                          got->Complaint()));
    }
    helmcli::ReleaseState absent;
    absent.notFound = helmcli::SaysReleaseNotFound(got->err);
    absent.failure = std::move(exit);
    return absent;
  }
  base::Result<helmcli::ReleaseState> state = helmcli::ParseReleaseState(got->out);
  if (state.ok() && answer != nullptr) *answer = std::move(got->out);
  return state;
}

base::Result<std::optional<long long>> ReadLastGoodRevision(const config& c, const std::string& release,
                                                            long long pending) {
  base::Result<Answer> got = AskHelm(c, {"history", release, "--output", "json"}, "reading the release's history");
  if (!got.ok()) return got.status();
  if (!got->started) return base::Status::Wrap("reading the release's history: ", got->status);
  if (got->Failed()) return base::Status::Error(fmt::format("helm history: {}: {}", got->status.message(), got->Complaint()));
  return helmcli::ParseLastGoodRevision(got->out, pending);
}

base::Result<std::optional<helmcli::Revision>> ReadLatestRevision(const config& c, const std::string& release) {
  base::Result<Answer> got =
      AskHelm(c, {"history", release, "--output", "json", "--max", "1"}, "reading the release's newest revision");
  if (!got.ok()) return got.status();
  if (!got->started) return base::Status::Wrap("reading the release's newest revision: ", got->status);
  if (got->Failed()) return std::optional<helmcli::Revision>();
  return helmcli::ParseLatestRevision(got->out);
}

// The build information of the program the runner would start tells
// without starting it. Otherwise only helm's answer counts: its complaints
// about itself show up in the upgrade, and so does a helm that cannot be
// started.
base::Result<int> HelmMajorVersion(const config& c, std::string_view why) {
  if (base::Status folders = helmcli::PrepareHelmFolders(); !folders.ok()) return folders;
  std::unique_ptr<cmd> runner =
      command(std::string(helmExecutable), {"version", "--template", std::string(helmcli::kVersionTemplate)});
  const std::string program = programOf(*runner);
  if (int major = helmcli::BuildInfoMajor(program); major > 0) {
    if (c.debug) c.Trace(fmt::format("{} is Helm {} by its build information, read since {}\n", program, major, why));
    return major;
  }
  if (c.debug) c.Trace(fmt::format("Asking helm its version, since {}: '{}'\n", why, runner->String()));
  base::Result<Answer> got = Ask(*runner, "asking helm its version");
  if (!got.ok()) return got.status();
  int major = got->Failed() ? 0 : helmcli::ParseHelmMajor(got->out);
  if (c.debug) {
    std::string answer = got->Failed() ? got->status.message() : base::Quote(got->out);
    c.Trace(major > 0 ? fmt::format("helm version: {}, Helm {}\n", answer, major)
                      : fmt::format("helm version: no answer ({}), taking Helm 3\n", answer));
  }
  return major > 0 ? major : 3;
}

}  // namespace verdaline::run
