// Benchmarks of the template engine: parsing and rendering the shipped
// kubeconfig template, and rendering a large template, in bytes per second.
#include <string>

#include <benchmark/benchmark.h>

#include "internal/base/file.h"
#include "internal/base/stream.h"
#include "internal/template/template.h"

namespace verdaline::tmpl {
namespace {

/// The default kubeconfig template the image ships.
const std::string& Kubeconfig() {
  static const std::string kText = [] {
    base::Result<std::string> text =
        base::ReadFile(std::string(VERDALINE_SOURCE_DIR) + "/assets/kubeconfig.tpl");
    return text.ok() ? *text : std::string();
  }();
  return kText;
}

/// A record the size of a real one: a certificate of about 1.5 kB in base64
/// and a token of about 900 bytes.
Value KubeValues() {
  return Value::MakeRecord("run.kubeValues",
                           {
                               {"SkipTLSVerify", Value::Bool(false)},
                               {"Certificate", Value::String(std::string(1556, 'Q'))},
                               {"APIServer", Value::String("https://10.96.0.1:6443")},
                               {"Namespace", Value::String("")},
                               {"ServiceAccount", Value::String("helm-deployer")},
                               {"Token", Value::String(std::string(912, 't'))},
                           });
}

/// Counts what is written and keeps nothing, so that only the engine is
/// measured.
class CountingOutput : public base::OutputStream {
 public:
  base::Status Write(std::string_view data) override {
    bytes += data.size();
    return base::Status();
  }
  int64_t bytes = 0;
};

void RenderLoop(benchmark::State& state, std::string_view text) {
  if (Kubeconfig().empty()) {
    state.SkipWithError("cannot read assets/kubeconfig.tpl");
    return;
  }
  base::Result<Template> t = Template::Parse("config.tpl", text);
  if (!t.ok()) {
    state.SkipWithError(t.status().message().c_str());
    return;
  }
  const Value data = KubeValues();
  CountingOutput out;
  for (auto _ : state) {
    base::Status s = t->Execute(out, data);
    if (!s.ok()) state.SkipWithError(s.message().c_str());
  }
  state.SetBytesProcessed(out.bytes);
}

void BM_RenderKubeconfig(benchmark::State& state) { RenderLoop(state, Kubeconfig()); }
BENCHMARK(BM_RenderKubeconfig);

void BM_RenderLargeTemplate(benchmark::State& state) {
  std::string large;
  for (int i = 0; i < 500; ++i) large += Kubeconfig();  // About 1.3 MB of output per render.
  RenderLoop(state, large);
}
BENCHMARK(BM_RenderLargeTemplate);

void BM_ParseKubeconfig(benchmark::State& state) {
  if (Kubeconfig().empty()) {
    state.SkipWithError("cannot read assets/kubeconfig.tpl");
    return;
  }
  for (auto _ : state) {
    base::Result<Template> t = Template::Parse("config.tpl", Kubeconfig());
    benchmark::DoNotOptimize(t.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Kubeconfig().size()));
}
BENCHMARK(BM_ParseKubeconfig);

}  // namespace
}  // namespace verdaline::tmpl
