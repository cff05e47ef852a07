// After an upgrade or its test fails: an account of the release's objects
// that are not ready, printed after helm's output and before the run's last
// line. The release's newest revision names the objects (`helm get manifest`
// and `helm get hooks`); the plugin reads their state itself from the
// Kubernetes API, as the identity of the kubeconfig helm used: a token, a
// client certificate, or what its exec plugin (the plugin itself, for a
// cloud login) answers. It reads only Deployments, StatefulSets,
// DaemonSets, Jobs, Pods and Events (internal/kube/explain.h says how much),
// never fails the run on its own, and is off with explain_failure false.
#pragma once

#include "internal/env/config.h"
#include "internal/run/config.h"

namespace verdaline::run {

/// Which step failed.
enum class FailedStep {
  upgrade,  ///< the upgrade: the release's objects and its hooks but its tests
  test,     ///< its test: the release's test hooks
};

/// Prints the account of why `s.Release`'s objects are not ready to `c.err`,
/// unless explain_failure is false or the run is being cancelled.
void ExplainFailure(const config& c, const env::Config& s, FailedStep step);

}  // namespace verdaline::run
