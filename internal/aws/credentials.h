// Temporary AWS credentials and where the credential helper gets them: from
// STS for a role (sts.h), or from the EKS Pod Identity agent
// (podidentity.h), each with the instant they expire.
#pragma once

#include <ctime>
#include <functional>

#include "internal/aws/sigv4.h"
#include "internal/base/status.h"
#include "internal/net/client.h"

namespace verdaline::aws {

/// Credentials and when they expire.
struct Expiring {
  Credentials keys;
  std::time_t expiry = 0;  ///< seconds since the epoch
};

/// Sends one request: net::Fetch with the run's options, or a test's stand-in.
using Fetcher = std::function<base::Result<net::Response>(const net::Request&)>;

}  // namespace verdaline::aws
