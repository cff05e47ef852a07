// The repository certificates of a run. The settings carry a client
// certificate and a CA certificate for chart repositories as Base64 text;
// helm wants files. A repoCerts turns each given text into a temporary file
// and names those files in helm options.
#pragma once

#include <string>
#include <vector>

#include "internal/base/status.h"
#include "internal/env/config.h"
#include "internal/run/config.h"

namespace verdaline::run {

/// The repository certificate texts and the files made from them.
class repoCerts {
 public:
  /// Creates and fills a file for each certificate text that is not empty,
  /// the client certificate first; the first failure ends it.
  base::Status write();
  /// The helm options naming the files that write created: "--cert-file"
  /// PATH, then "--ca-file" PATH, each pair only if that file was created.
  std::vector<std::string> flags() const;

  config cfg;                  ///< the step settings, an own copy
  std::string cert;            ///< Base64 client certificate
  std::string certFilename;    ///< the client certificate's file, once created
  std::string caCert;          ///< Base64 CA certificate
  std::string caCertFilename;  ///< the CA certificate's file, once created
};

/// A new set from the settings record, with no files yet; validates nothing.
repoCerts newRepoCerts(const env::Config& cfg);

}  // namespace verdaline::run
