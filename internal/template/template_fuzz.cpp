// A libFuzzer target for the template engine: parses the input as a template
// and, when it parses, renders it against a sample kubeconfig record. Besides
// the sanitizers' checks it aborts when
//   - a text without "{{" does not render to exactly itself;
//   - a failure message is not in the "template: NAME:..." form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/base/stream.h"
#include "internal/template/template.h"

namespace {

using verdaline::base::StringOutput;
using verdaline::tmpl::Template;
using verdaline::tmpl::Value;

const Value& sample() {
  static const Value kSample = Value::MakeRecord(
      "run.kubeValues", {
                            {"SkipTLSVerify", Value::Bool(false)},
                            {"Certificate", Value::String("LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t")},
                            {"APIServer", Value::String("https://10.0.0.1:6443")},
                            {"Namespace", Value::String("")},
                            {"ServiceAccount", Value::String("helm")},
                            {"Token", Value::String("t0k3n")},
                        });
  return kSample;
}

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void checkMessage(std::string_view message) {
  if (!message.starts_with("template: fuzz.tpl:")) fail("malformed failure message", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool plain = text.find("{{") == std::string_view::npos;
  auto t = Template::Parse("fuzz.tpl", text);
  if (!t.ok()) {
    if (plain) fail("plain text failed to parse", t.status().message());
    checkMessage(t.status().message());
    return 0;
  }
  StringOutput out;
  verdaline::base::Status rendered = t->Execute(out, sample());
  if (!rendered.ok()) {
    if (plain) fail("plain text failed to render", rendered.message());
    checkMessage(rendered.message());
  }
  if (plain && out.str() != text) fail("plain text changed", out.str());
  return 0;
}
