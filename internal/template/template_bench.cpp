// Benchmarks of the template engine: parsing and rendering a realistic
// kubeconfig template, and rendering a large template, in bytes per second.
#include <string>

#include <benchmark/benchmark.h>

#include "internal/base/stream.h"
#include "internal/template/template.h"

namespace verdaline::tmpl {
namespace {

constexpr std::string_view kKubeconfig = R"(apiVersion: v1
kind: Config
clusters:
- cluster:
{{- if .SkipTLSVerify }}
    insecure-skip-tls-verify: true
{{- else }}
    certificate-authority-data: {{ .Certificate }}
{{- end }}
    server: {{ .APIServer }}
  name: helm
contexts:
- context:
    cluster: helm
    namespace: {{ or .Namespace "default" }}
    user: {{ .ServiceAccount }}
  name: helm
current-context: helm
users:
- name: {{ .ServiceAccount }}
  user:
    token: {{ .Token }}
{{- /* A comment that renders nothing. */}}
# rendered for {{ printf "%s@%s" .ServiceAccount .APIServer }} ({{ len .Token }} byte token)
)";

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

void BM_RenderKubeconfig(benchmark::State& state) { RenderLoop(state, kKubeconfig); }
BENCHMARK(BM_RenderKubeconfig);

void BM_RenderLargeTemplate(benchmark::State& state) {
  std::string large;
  for (int i = 0; i < 500; ++i) large += kKubeconfig;  // About 370 kB of output per render.
  RenderLoop(state, large);
}
BENCHMARK(BM_RenderLargeTemplate);

void BM_ParseKubeconfig(benchmark::State& state) {
  for (auto _ : state) {
    base::Result<Template> t = Template::Parse("config.tpl", kKubeconfig);
    benchmark::DoNotOptimize(t.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kKubeconfig.size()));
}
BENCHMARK(BM_ParseKubeconfig);

}  // namespace
}  // namespace verdaline::tmpl
