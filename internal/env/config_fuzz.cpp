// Fuzz target: the settings record read from an environment made of the
// input, one NAME=value per line. Invariants: reading never crashes; a read
// that fails writes nothing; a read that succeeds keeps both streams.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/scoped_env.h"
#include "internal/env/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> vars;
  while (!input.empty()) {
    size_t nl = input.find('\n');
    std::string line(input.substr(0, nl));
    input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
    size_t eq = line.find('=');
    if (eq == 0 || eq == std::string::npos || line.find('\0') != std::string::npos) continue;
    vars.push_back(line);
  }
  verdaline::base::ScopedEnv env(vars);
  verdaline::base::StringOutput out, err;
  auto cfg = verdaline::env::NewConfig(&out, &err);
  if (!out.str().empty()) std::abort();
  if (!cfg.ok() && !err.str().empty()) std::abort();
  if (cfg.ok() && (cfg->Stdout != &out || cfg->Stderr != &err)) std::abort();
  return 0;
}
