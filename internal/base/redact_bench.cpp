// Redaction of debug output: texts that hold a secret many times, a value of
// one repeated byte, and many different secrets.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "internal/base/redact.h"

namespace verdaline::base {
namespace {

/// A trace as a run with 20,000 references to one 6-byte secret writes it:
/// the value brought in 20,000 times, recorded once per reference.
void bmRedactRepeatedSecret(benchmark::State& state) {
  const std::string secret = "s3cr3t";
  std::string text = "Generated command: '/usr/bin/helm upgrade --install --set ";
  Secrets secrets;
  for (int i = 0; i < 20000; ++i) {
    text += fmt::format("k{}={},", i, secret);
    secrets.Add(secret);
  }
  for (auto _ : state) benchmark::DoNotOptimize(secrets.Redact(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(bmRedactRepeatedSecret)->Unit(benchmark::kMillisecond);

/// Two references to a 32 kB value of one repeated byte, side by side.
void bmRedactRunOfOneByte(benchmark::State& state) {
  const std::string value(32768, 'a');
  std::string text = "Values:" + value + value + " StringValues:";
  Secrets secrets;
  secrets.Add(value);
  for (auto _ : state) benchmark::DoNotOptimize(secrets.Redact(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(bmRedactRunOfOneByte)->Unit(benchmark::kMillisecond);

/// 3,000 different secrets, as 3,000 repositories with a reference each
/// bring in, and a dump that holds them all.
void bmRedactManySecrets(benchmark::State& state) {
  std::string text = "AddRepos:[";
  Secrets secrets;
  for (int i = 0; i < 3000; ++i) {
    std::string host = fmt::format("charts-{}.internal.example", i);
    text += fmt::format("r{}=https://{}/charts ", i, host);
    secrets.Add(host);
  }
  text += "]";
  for (auto _ : state) benchmark::DoNotOptimize(secrets.Redact(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(bmRedactManySecrets)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace verdaline::base
