// Runs one program in the sandbox from the command line, for scripts that
// need the same surroundings as the tests (tools/bench.sh):
//
//   sandbox_run [--helm PATH] [--root-file REL=PATH]... PROGRAM [ARG...]
//
// PROGRAM runs with this process's environment, in the sandbox's working
// directory, with standard output and error passed through and no time
// limit. --helm puts the program at host path PATH at /usr/bin/helm (the
// recording stand-in otherwise); each --root-file copies host file PATH to
// /root/REL first. The exit status is the program's, 128 + N when it died by
// signal N, 125 when the sandbox could not run it, 2 for a usage error.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/file.h"
#include "test/sandbox.h"

extern char** environ;

namespace verdaline::sandbox {
namespace {

constexpr int kUsage = 2;
constexpr int kCannotRun = 125;

int usage(const std::string& why) {
  std::fprintf(stderr, "sandbox_run: %s\nusage: sandbox_run [--helm PATH] [--root-file REL=PATH]... PROGRAM [ARG...]\n",
               why.c_str());
  return kUsage;
}

/// Reads the options before PROGRAM into `opts`; "" or why they are wrong.
std::string parseArgs(int argc, char** argv, Options& opts) {
  int i = 1;
  for (; i < argc && std::string_view(argv[i]).starts_with("--"); i += 2) {
    std::string_view flag = argv[i];
    if (i + 1 >= argc) return std::string(flag) + " needs a value";
    std::string value = argv[i + 1];
    if (flag == "--helm") {
      opts.helmProgram = value;
    } else if (flag == "--root-file") {
      size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0) return "--root-file takes REL=PATH, not " + value;
      base::Result<std::string> content = base::ReadFile(value.substr(eq + 1));
      if (!content.ok()) return content.status().message();
      opts.rootFiles[value.substr(0, eq)] = *content;
    } else {
      return "unknown option " + std::string(flag);
    }
  }
  if (i >= argc) return "no PROGRAM given";
  opts.program = argv[i];
  opts.args.assign(argv + i + 1, argv + argc);
  return "";
}

int main(int argc, char** argv) {
  Options opts;
  if (std::string why = parseArgs(argc, argv, opts); !why.empty()) return usage(why);
  if (auto why = Sandbox::Unavailable()) {
    std::fprintf(stderr, "sandbox_run: %s\n", why->c_str());
    return kCannotRun;
  }
  for (char** e = environ; *e != nullptr; ++e) opts.env.emplace_back(*e);
  opts.passOutput = true;
  opts.timeLimit = std::chrono::seconds(0);
  Sandbox sb;
  Outcome o = sb.TryStart(opts).Wait();
  if (!o.setupError.empty()) {
    std::fprintf(stderr, "sandbox_run: %s\n", o.setupError.c_str());
    return kCannotRun;
  }
  return o.termSignal != 0 ? 128 + o.termSignal : o.exitStatus;
}

}  // namespace
}  // namespace verdaline::sandbox

int main(int argc, char** argv) { return verdaline::sandbox::main(argc, argv); }
