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
const std::string& kubeconfig() {
  static const std::string kText = [] {
    base::Result<std::string> text =
        base::ReadFile(std::string(VERDALINE_SOURCE_DIR) + "/assets/kubeconfig.tpl");
    return text.ok() ? *text : std::string();
  }();
  return kText;
}

/// A record with the fields of run::kubeValues, the size of a real one: a
/// certificate of about 1.5 kB in base64 and a token of about 900 bytes, no
/// EKS cluster.
Value kubeValues() {
  return Value::MakeRecord("run.kubeValues",
                           {
                               {"SkipTLSVerify", Value::Bool(false)},
                               {"Certificate", Value::String(std::string(1556, 'Q'))},
                               {"APIServer", Value::String("https://10.96.0.1:6443")},
                               {"Namespace", Value::String("")},
                               {"ServiceAccount", Value::String("helm-deployer")},
                               {"Token", Value::String(std::string(912, 't'))},
                               {"EKSCluster", Value::String("")},
                               {"AWSRegion", Value::String("")},
                               {"CredentialHelper", Value::String("")},
                               {"CloudLogin", Value::String("")},
                               {"CloudSource", Value::String("")},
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

void renderLoop(benchmark::State& state, std::string_view text) {
  if (kubeconfig().empty()) {
    state.SkipWithError("cannot read assets/kubeconfig.tpl");
    return;
  }
  base::Result<Template> t = Template::Parse("config.tpl", text);
  if (!t.ok()) {
    state.SkipWithError(t.status().message().c_str());
    return;
  }
  const Value data = kubeValues();
  CountingOutput out;
  for (auto _ : state) {
    base::Status s = t->Execute(out, data);
    if (!s.ok()) {
      state.SkipWithError(s.message().c_str());
      break;
    }
  }
  state.SetBytesProcessed(out.bytes);
}

void bmRenderKubeconfig(benchmark::State& state) { renderLoop(state, kubeconfig()); }
BENCHMARK(bmRenderKubeconfig);

void bmRenderLargeTemplate(benchmark::State& state) {
  std::string large;
  for (int i = 0; i < 500; ++i) large += kubeconfig();  // About 1.3 MB of output per render.
  renderLoop(state, large);
}
BENCHMARK(bmRenderLargeTemplate);

void bmParseKubeconfig(benchmark::State& state) {
  if (kubeconfig().empty()) {
    state.SkipWithError("cannot read assets/kubeconfig.tpl");
    return;
  }
  for (auto _ : state) {
    base::Result<Template> t = Template::Parse("config.tpl", kubeconfig());
    benchmark::DoNotOptimize(t.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kubeconfig().size()));
}
BENCHMARK(bmParseKubeconfig);

}  // namespace
}  // namespace verdaline::tmpl
