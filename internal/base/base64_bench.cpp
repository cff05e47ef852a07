// Decoding speed for a large certificate text: about 1 MB of Base64 in lines
// of 76 characters, as PEM-style tools write it.
#include <string>

#include <benchmark/benchmark.h>

#include "internal/base/base64.h"

namespace verdaline::base {
namespace {

std::string lineBrokenText(size_t bytes) {
  std::string raw(bytes, '\0');
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 131 + (i >> 7));
  std::string flat = EncodeBase64(raw);
  std::string text;
  text.reserve(flat.size() + flat.size() / 38 + 2);
  for (size_t i = 0; i < flat.size(); i += 76) text.append(flat, i, 76).append("\r\n");
  return text;
}

void bmDecodeBase64LineBroken(benchmark::State& state) {
  const std::string text = lineBrokenText(768 * 1024);
  if (!DecodeBase64(text).ok()) {
    state.SkipWithError("the benchmark text does not decode");
    return;
  }
  for (auto _ : state) {
    Result<std::string> decoded = DecodeBase64(text);
    benchmark::DoNotOptimize(decoded->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(bmDecodeBase64LineBroken);

}  // namespace
}  // namespace verdaline::base
