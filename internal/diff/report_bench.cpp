// The diff mode's own work on large releases: from what helm prints (the
// deployed manifest and the dry run's release as JSON) to the report.
//
//   report_bench                 the timings, Google Benchmark's flags apply
//   report_bench --peak CASE     one run of CASE as the diff step runs it, and
//                                the memory it took (few-1, few-10, every-1, every-10)
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "internal/diff/manifest.h"
#include "internal/diff/reference.h"
#include "internal/diff/release.h"
#include "internal/diff/report.h"
#include "internal/diff/samples.h"

namespace verdaline::diff {
namespace {

constexpr size_t kMB = 1000 * 1000;

/// The two sides of a diff as helm prints them.
struct Input {
  std::string deployed;  ///< `helm get manifest`
  std::string dryRun;    ///< `helm upgrade --dry-run=server --output json`
  size_t manifestBytes = 0;
};

/// A manifest of `bytes` and the same with five resources changed, a few
/// lines each, from the start to the end.
Input fewChanges(size_t bytes) {
  std::string before = samples::Manifest(bytes);
  size_t count = 0;
  for (size_t at = before.find("---\n"); at != std::string::npos; at = before.find("---\n", at + 4)) ++count;
  std::string after = samples::Manifest(bytes, {3, count / 5, count / 2, count * 3 / 4, count - 3});
  return {std::move(before), samples::ReleaseJSON(after), after.size()};
}

/// A manifest of `bytes`, mostly one ConfigMap, every line of which changes.
Input everyLineOfOne(size_t bytes) {
  std::string after = samples::LargeConfigMap(bytes, 1);
  return {samples::LargeConfigMap(bytes, 0), samples::ReleaseJSON(after), after.size()};
}

base::Secrets someSecrets() {
  base::Secrets secrets;
  for (const char* s : {"hunter2-token", "db-password-x9", "AKIAEXAMPLEKEY"}) secrets.AddWithForms(s);
  return secrets;
}

/// The whole of the diff step's work after helm has answered, as the step
/// does it (ReadManifest) or as it did before (ParseManifest and the
/// reference report).
base::Result<Report> diffOnce(const Input& in, const Style& style, bool old = false) {
  base::Result<std::string> upgraded = ReleaseManifest(in.dryRun);
  if (!upgraded.ok()) return upgraded.status();
  if (old) return reference::CompareManifests(in.deployed, *upgraded, style);
  base::Result<std::vector<Resource>> before = ReadManifest(in.deployed);
  if (!before.ok()) return before.status();
  base::Result<std::vector<Resource>> after = ReadManifest(*upgraded);
  if (!after.ok()) return after.status();
  std::string().swap(*upgraded);
  return Compare(std::move(*before), std::move(*after), style);
}

void timeDiff(benchmark::State& state, const Input& in, bool old = false) {
  const base::Secrets secrets = someSecrets();
  const Style style{3, true, &secrets};
  for (auto _ : state) {
    base::Result<Report> report = diffOnce(in, style, old);
    if (!report.ok()) {
      state.SkipWithError(report.status().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(report->text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.manifestBytes));
}

void BM_DiffFewChanges(benchmark::State& state) {
  timeDiff(state, fewChanges(static_cast<size_t>(state.range(0)) * kMB));
}
BENCHMARK(BM_DiffFewChanges)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_DiffEveryLineOfOneResource(benchmark::State& state) {
  timeDiff(state, everyLineOfOne(static_cast<size_t>(state.range(0)) * kMB));
}
BENCHMARK(BM_DiffEveryLineOfOneResource)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The same, every document parsed and written again, each resource's texts
// compared whole: the report as it was made before.
void BM_ReferenceDiffFewChanges(benchmark::State& state) {
  timeDiff(state, fewChanges(static_cast<size_t>(state.range(0)) * kMB), true);
}
BENCHMARK(BM_ReferenceDiffFewChanges)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReferenceDiffEveryLineOfOneResource(benchmark::State& state) {
  timeDiff(state, everyLineOfOne(static_cast<size_t>(state.range(0)) * kMB), true);
}
BENCHMARK(BM_ReferenceDiffEveryLineOfOneResource)->Arg(1)->Unit(benchmark::kMillisecond);

/// A figure of /proc/self/status, in kB.
long statusKB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::stol(line.substr(n + 1));
  }
  return -1;
}

/// An output stream that only counts what it is given, as the step's
/// standard output takes the report.
struct Counted : base::OutputStream {
  base::Status Write(std::string_view data) override {
    bytes += data.size();
    return base::Status();
  }
  size_t bytes = 0;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Runs one case once as the diff step runs it, from helm's two answers
/// (written to files first and read back, as the step reads helm's
/// output) to the report, each text let go once it is read; prints the
/// memory that took beyond what the process held before, the kernel's
/// high-water mark of resident memory, reset first.
int measure(const std::string& name, const std::string& dir, size_t manifestBytes);

int peak(const std::string& name, const char* self) {
  Input in;
  if (name == "few-1") in = fewChanges(1 * kMB);
  else if (name == "few-10") in = fewChanges(10 * kMB);
  else if (name == "every-1") in = everyLineOfOne(1 * kMB);
  else if (name == "every-10") in = everyLineOfOne(10 * kMB);
  else {
    std::fprintf(stderr, "report_bench: no case %s (few-1, few-10, every-1, every-10)\n", name.c_str());
    return 2;
  }
  const std::string dir = std::filesystem::temp_directory_path() / ("report_bench." + std::to_string(getpid()));
  std::filesystem::create_directory(dir);
  std::ofstream(dir + "/deployed", std::ios::binary) << in.deployed;
  std::ofstream(dir + "/dry-run", std::ios::binary) << in.dryRun;
  const std::string bytes = std::to_string(in.manifestBytes);
  in = Input();
  // A new process, whose memory holds nothing of the manifests made here.
  execl(self, self, "--peak-run", name.c_str(), dir.c_str(), bytes.c_str(), static_cast<char*>(nullptr));
  std::perror("report_bench: exec");
  return 1;
}

int measure(const std::string& name, const std::string& dir, size_t manifestBytes) {
  const base::Secrets secrets = someSecrets();
  const Style style{3, true, &secrets};

  const long start = statusKB("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";
  std::string deployed = readAll(dir + "/deployed");
  std::string json = readAll(dir + "/dry-run");
  base::Result<std::string> upgraded = ReleaseManifest(json);
  std::string().swap(json);
  if (!upgraded.ok()) return 1;
  base::Result<std::vector<Resource>> before = ReadManifest(deployed);
  std::string().swap(deployed);
  base::Result<std::vector<Resource>> after = ReadManifest(*upgraded);
  std::string().swap(*upgraded);
  if (!before.ok() || !after.ok()) return 1;
  Counted written;
  base::Result<Report> report = Compare(std::move(*before), std::move(*after), style, written);
  const long high = statusKB("VmHWM");
  std::filesystem::remove_all(dir);
  if (!report.ok()) {
    std::fprintf(stderr, "report_bench: %s\n", report.status().message().c_str());
    return 1;
  }
  const double mib = 1024.0 * 1024.0, manifest = static_cast<double>(manifestBytes);
  std::printf("%s: manifest %.1f MiB, report %.1f MiB, resident before %.1f MiB; peak less before %.1f MiB, "
              "%.1f times the manifest\n",
              name.c_str(), manifest / mib, static_cast<double>(written.bytes) / mib, start / 1024.0,
              (high - start) / 1024.0, (high - start) * 1024.0 / manifest);
  return 0;
}

}  // namespace
}  // namespace verdaline::diff

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) return verdaline::diff::peak(argv[2], "/proc/self/exe");
  if (argc == 5 && std::strcmp(argv[1], "--peak-run") == 0) {
    return verdaline::diff::measure(argv[2], argv[3], std::stoul(argv[4]));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
