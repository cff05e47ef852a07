// What every step shares: the debug flag, the namespace, the kubeconfig
// context and the two output streams, copied from the settings record into a
// record of the step's own, and the global helm flags made from them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/base/redact.h"
#include "internal/base/stream.h"
#include "internal/env/config.h"

namespace verdaline::run {

/// The step settings record.
struct config {
  bool debug = false;
  std::string namespace_;
  base::OutputStream* out = nullptr;  ///< helm's standard output; not owned
  base::OutputStream* err = nullptr;  ///< diagnostics and helm's standard error; not owned
  base::Secrets secrets = {};         ///< values that traces and messages never show
  std::string kubeContext = {};       ///< the kubeconfig context, or empty

  /// The leading flags of every helm command: --debug, then --namespace NS,
  /// then --kube-context NAME.
  std::vector<std::string> globalFlags() const;
  /// Writes `text` to the error stream with the secrets redacted and every
  /// unprintable character but a final newline escaped (base::EscapeUnprintable);
  /// a failure there has nowhere to go.
  void Trace(std::string_view text) const;
  /// Trace as a function when debug is on, else an empty function.
  std::function<void(std::string_view)> Tracer() const;
};

/// A new step settings record copied from `cfg`.
config newConfig(const env::Config& cfg);

}  // namespace verdaline::run
