// The repository certificates of a run. The settings carry a client
// certificate, its private key and a CA certificate for chart repositories as
// Base64 text; helm wants files. A repoCerts turns each given text into a
// temporary file and names those files in helm options. The key may also be
// in the certificate's own PEM text, which then serves as both files; a
// certificate with no key anywhere is of no use to helm and is left out.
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
  /// Creates and fills a file for each text that is not empty: the client
  /// certificate, its key, the CA certificate; the first failure ends it.
  base::Status write();
  /// The helm options naming the files that write created: clientFlags(),
  /// then caFlags().
  std::vector<std::string> flags() const;
  /// "--cert-file" PATH and "--key-file" PATH (the key's file, else the
  /// certificate's), if the certificate's file was created.
  std::vector<std::string> clientFlags() const;
  /// "--ca-file" PATH, if the CA certificate's file was created.
  std::vector<std::string> caFlags() const;

  config cfg;                  ///< the step settings, an own copy
  std::string cert;            ///< Base64 client certificate, possibly with its key; empty if unused
  std::string certFilename;    ///< the client certificate's file, once created
  std::string key;             ///< Base64 private key of the client certificate
  std::string keyFilename;     ///< the key's file, once created
  std::string caCert;          ///< Base64 CA certificate
  std::string caCertFilename;  ///< the CA certificate's file, once created
};

/// A new set from the settings record, with no files yet and without a
/// client certificate that helm could not use; validates nothing.
repoCerts newRepoCerts(const env::Config& cfg);

}  // namespace verdaline::run
