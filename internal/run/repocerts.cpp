#include "internal/run/repocerts.h"

#include <fmt/format.h>

#include "internal/base/base64.h"
#include "internal/sys/tempfile.h"

namespace verdaline::run {
namespace {

/// What sets the client certificate's and the CA certificate's file apart.
struct CertPass {
  // Both references point into the repoCerts object, so a path stored through `filename` is what
  // flags() later reads.
  const std::string& text;
  std::string& filename;
  const char* pattern;
  const char* createFailure;
  const char* decodeFailure;
  const char* tracePrefix;
  const char* writeFailure;
};

/// Makes the file of one certificate text, recording its path in
/// pass.filename as soon as it exists. An empty text makes no file.
base::Status writeCert(const config& cfg, const CertPass& pass) {
  if (pass.text.empty()) return base::Status();
  base::Result<base::File> file = sys::CreateTemp(sys::TempDir(), pass.pattern);
  if (!file.ok()) return base::Status::Wrap(pass.createFailure, file.status());
  pass.filename = file->path();
  base::Result<std::string> bytes = base::DecodeBase64(pass.text);
  if (!bytes.ok()) return base::Status::Wrap(pass.decodeFailure, bytes.status());
  if (cfg.debug) cfg.Trace(fmt::format("{}{}\n", pass.tracePrefix, file->path()));
  if (base::Status s = file->Write(*bytes); !s.ok()) return base::Status::Wrap(pass.writeFailure, s);
  // A failure to close can mean the bytes never reached the disk.
  if (base::Status s = file->Close(); !s.ok()) return base::Status::Wrap(pass.writeFailure, s);
  return base::Status();
}

}  // namespace

base::Status repoCerts::write() {
  const CertPass passes[] = {
      {cert, certFilename, "repo********.cert", "failed to create certificate file: ",
       "failed to base64-decode certificate string: ", "writing repo certificate to ",
       "failed to write certificate file: "},
      {key, keyFilename, "repo********.key", "failed to create key file: ", "failed to base64-decode key string: ",
       "writing repo key to ", "failed to write key file: "},
      {caCert, caCertFilename, "repo********.ca.cert", "failed to create CA certificate file: ",
       "failed to base64-decode CA certificate string: ", "writing repo ca certificate to ",
       "failed to write CA certificate file: "},
  };
  // Files are made in the table's order, and the first failure leaves the later ones unmade.
  for (const CertPass& pass : passes) {
    if (base::Status s = writeCert(cfg, pass); !s.ok()) return s;
  }
  return base::Status();
}

std::vector<std::string> repoCerts::flags() const {
  std::vector<std::string> flags = clientFlags();
  for (std::string& flag : caFlags()) flags.push_back(std::move(flag));
  return flags;
}

std::vector<std::string> repoCerts::clientFlags() const {
  if (certFilename.empty()) return {};
  return {"--cert-file", certFilename, "--key-file", keyFilename.empty() ? certFilename : keyFilename};
}

std::vector<std::string> repoCerts::caFlags() const {
  if (caCertFilename.empty()) return {};
  return {"--ca-file", caCertFilename};
}

repoCerts newRepoCerts(const env::Config& cfg) {
  // An empty text makes write() skip the file, and flags() then leaves out the certificate and key
  // options together.
  std::string cert = cfg.RepoCertificateUnused() ? "" : cfg.RepoCertificate;
  // The values follow the declaration order of the members. Six of them are strings, so a swapped
  // pair would still compile.
  return repoCerts{newConfig(cfg), std::move(cert), "", cfg.RepoKey, "", cfg.RepoCACertificate, ""};
}

}  // namespace verdaline::run
