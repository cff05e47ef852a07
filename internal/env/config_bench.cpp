// The time NewConfig takes as a run's repositories with credentials, or its
// references, grow in number: each is looked up in the environment, so the
// cost per entry stays the same only while a lookup does not scan the whole
// environment. Google Benchmark fits each series to a complexity (BigO).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "internal/base/stream.h"
#include "internal/env/config.h"

namespace verdaline::env {
namespace {

/// An environment of owned "NAME=value" strings, in the form `environ` takes.
class FakeEnvironment {
 public:
  void Add(std::string entry) { entries_.push_back(std::move(entry)); }
  char** Data() {
    pointers_.clear();
    for (std::string& e : entries_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
  }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

/// Runs NewConfig over `fake` for as long as the benchmark asks.
void timeNewConfig(benchmark::State& state, FakeEnvironment& fake) {
  char** saved = environ;
  environ = fake.Data();
  base::StringOutput out, err;
  for (auto _ : state) {
    base::Result<Config> cfg = NewConfig(&out, &err);
    if (!cfg.ok()) state.SkipWithError("the settings did not read");
    benchmark::DoNotOptimize(cfg);
  }
  environ = saved;
  state.SetComplexityN(state.range(0));
}

/// N repositories in add_repos, each with a user name and a password.
void BM_NewConfigRepositoriesWithCredentials(benchmark::State& state) {
  FakeEnvironment fake;
  std::string list;
  for (int64_t i = 0; i < state.range(0); ++i) {
    list += fmt::format("{}repo-{}=https://charts.example/{}", i == 0 ? "" : ",", i, i);
    fake.Add(fmt::format("REPO_REPO_{}_USERNAME=user-{}", i, i));
    fake.Add(fmt::format("REPO_REPO_{}_PASSWORD=password-{}", i, i));
  }
  fake.Add("PLUGIN_ADD_REPOS=" + list);
  timeNewConfig(state, fake);
}
BENCHMARK(BM_NewConfigRepositoriesWithCredentials)
    ->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

/// N references in values, each to a variable of its own.
void BM_NewConfigReferences(benchmark::State& state) {
  FakeEnvironment fake;
  std::string values;
  for (int64_t i = 0; i < state.range(0); ++i) {
    values += fmt::format("{}key{}=$SECRET_{}", i == 0 ? "" : ",", i, i);
    fake.Add(fmt::format("SECRET_{}=value-{}", i, i));
  }
  fake.Add("PLUGIN_VALUES=" + values);
  timeNewConfig(state, fake);
}
BENCHMARK(BM_NewConfigReferences)
    ->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace verdaline::env
