#include "internal/run/config.h"

#include "internal/base/quote.h"
#include "internal/base/redact.h"

namespace verdaline::run {

// NewConfig has recorded the token among the secrets, which every step shares.
config newConfig(const env::Config& cfg) {
  return config{cfg.Debug, cfg.Namespace, cfg.Stdout, cfg.Stderr, cfg.Secrets, cfg.KubeContext};
}

std::vector<std::string> config::globalFlags() const {
  std::vector<std::string> flags;
  if (debug) flags.push_back("--debug");
  if (!namespace_.empty()) {
    flags.push_back("--namespace");
    flags.push_back(namespace_);
  }
  if (!kubeContext.empty()) {
    flags.push_back("--kube-context");
    flags.push_back(kubeContext);
  }
  return flags;
}

// A setting in a trace (a description, extra arguments) may hold a newline or
// an escape sequence: written as escapes, it cannot forge a line of the log.
void config::Trace(std::string_view text) const {
  if (err == nullptr) return;
  const bool lineEnd = text.ends_with('\n');
  if (lineEnd) text.remove_suffix(1);
  (void)err->Write(base::EscapeUnprintable(secrets.Redact(text)) + (lineEnd ? "\n" : ""));
}

std::function<void(std::string_view)> config::Tracer() const {
  if (!debug) return {};
  return [this](std::string_view text) { Trace(text); };
}

}  // namespace verdaline::run
