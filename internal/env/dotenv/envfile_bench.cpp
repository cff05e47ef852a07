// Throughput of the two scanners: parsing a large environment file, and
// substituting references in a long value full of them; and the time it
// takes to parse and apply a file of many distinct keys.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <map>
#include <string>

#include "internal/env/dotenv/envfile.h"
#include "internal/env/references.h"

namespace verdaline::env::dotenv {
namespace {

/// Line `i` of a realistic file: comments, plain, quoted, exported and
/// referencing lines, cycled, each defining a new key.
void appendLine(std::string& content, int i) {
  std::string n = std::to_string(i);
  switch (i % 6) {
    case 0: content += "# settings of group " + n + "\n"; break;
    case 1: content += "KEY_" + n + "=plain-value-" + n + "\n"; break;
    case 2: content += "export QUOTED_" + n + "=\"line one\\nline two $BASE/" + n + "\"\n"; break;
    case 3: content += "LITERAL_" + n + "='kept as $written # here'\n"; break;
    case 4: content += "PATH_" + n + "=${BASE}/bin:$KEY_" + n + " # trailing note\n"; break;
    default: content += "YAML_" + n + ": value with spaces\r\n"; break;
  }
}

/// About `bytes` of a realistic file.
std::string largeEnvFile(size_t bytes) {
  std::string content = "BASE=/srv/app\n";
  for (int i = 0; content.size() < bytes; ++i) appendLine(content, i);
  return content;
}

/// A realistic file of `lines` lines, the sizes pipelines write.
std::string envFileOfLines(int64_t lines) {
  std::string content = "BASE=/srv/app\n";
  for (int i = 1; i < lines; ++i) appendLine(content, i);
  return content;
}

void BM_ParseEnvFile(benchmark::State& state) {
  std::string content = largeEnvFile(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::optional<EnvFile> file = ParseEnvFile(content);
    if (!file) state.SkipWithError("file did not parse");
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_ParseEnvFile)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

/// The same mix of lines at the sizes a .env file has in practice: tens to a
/// few thousand lines.
void BM_ParseEnvFileLines(benchmark::State& state) {
  std::string content = envFileOfLines(state.range(0));
  for (auto _ : state) {
    std::optional<EnvFile> file = ParseEnvFile(content);
    if (!file) state.SkipWithError("file did not parse");
    benchmark::DoNotOptimize(file);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_ParseEnvFileLines)->Arg(30)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

/// About `bytes` of long values, as when certificates or key files are kept
/// in the file: one new key per line, each value a few KiB.
void BM_ParseEnvFileLongValues(benchmark::State& state) {
  std::string blob;
  while (blob.size() < 3000) blob += "MIIDdzCCAl+gAwIBAgIEAgAAuTANBgkqhkiG9w0BAQUFADBa";
  std::string content = "HOST=example.org\n";
  for (int i = 0; content.size() < static_cast<size_t>(state.range(0)); ++i) {
    std::string n = std::to_string(i);
    content += i % 2 ? "CERT_" + n + "=\"" + blob + "\\n$HOST\"\n" : "KEY_" + n + "='" + blob + "'\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(ParseEnvFile(content));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_ParseEnvFileLongValues)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

/// One line of the longest length allowed, made only of references to an
/// earlier line's value.
void BM_ParseEnvFileLineOfReferences(benchmark::State& state) {
  std::string line = "B=";
  while (line.size() + 8 <= kMaxEnvLine) line += "$A${A}x ";
  std::string content = "A=value\n" + line + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(ParseEnvFile(content));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_ParseEnvFileLineOfReferences);

/// Parsing and applying a file of `range(0)` short lines, each defining a
/// key of its own, to an environment of a few dozen variables, as a CI step
/// has: everything ApplyEnvFile does once the file is read. Each iteration
/// puts the old environment back, so that every key is added every time.
void BM_ParseAndApplyDistinctKeys(benchmark::State& state) {
  std::string content;
  for (int64_t i = 0; i < state.range(0); ++i) {
    std::string n = std::to_string(i);
    content += "KEY_" + n + "=value-" + n + "\n";
  }
  std::vector<std::string> base;
  for (int i = 0; i < 40; ++i) base.push_back("DRONE_VAR_" + std::to_string(i) + "=some_value");
  std::vector<char*> baseEnv;
  for (std::string& e : base) baseEnv.push_back(e.data());
  baseEnv.push_back(nullptr);
  char** saved = environ;
  for (auto _ : state) {
    environ = baseEnv.data();
    std::optional<EnvFile> file = ParseEnvFile(content);
    if (!file) state.SkipWithError("file did not parse");
    Environment env = MergeEnvironment(environ, *file);
    environ = env.Data();
    benchmark::DoNotOptimize(environ);
    environ = saved;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_ParseAndApplyDistinctKeys)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

void BM_ReplaceReferences(benchmark::State& state) {
  const std::map<std::string, std::string, std::less<>> vars = {
      {"HOST", "example.org"}, {"PORT", "8443"}, {"USER_NAME", "deploy"}};
  LookupFunc lookup = [&](std::string_view name) -> std::optional<std::string_view> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  OnMissing missing = [](std::string_view) {};
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += "url=https://${HOST}:$PORT/$USER_NAME,$MISSING;";
  for (auto _ : state) benchmark::DoNotOptimize(ReplaceReferences(text, lookup, missing));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplaceReferences)->Arg(65535)->Arg(4 << 20);

}  // namespace
}  // namespace verdaline::env::dotenv
