#include "internal/run/secretvaluesfile.h"

#include <fmt/format.h>

#include "internal/run/privatedir.h"
#include "internal/run/tempfile.h"

namespace verdaline::run {

base::Result<std::string> WriteSecretValues(const config& c, const env::Config& s) {
  if (s.SecretValues.empty()) return std::string();
  constexpr std::string_view kFailure = "failed to write the secret values file: ";
  base::Result<std::string> dir = PrivateDir();
  if (!dir.ok()) return base::Status::Wrap(kFailure, dir.status());
  base::Result<base::File> file = CreateTemp(*dir, "secret-values-*.yaml");
  if (!file.ok()) return base::Status::Wrap(kFailure, file.status());
  if (c.debug) c.Trace(fmt::format("writing secret values to {}\n", file->path()));
  if (base::Status st = file->Write(s.SecretValues); !st.ok()) return base::Status::Wrap(kFailure, st);
  // A failure to close can mean the bytes never reached the disk.
  if (base::Status st = file->Close(); !st.ok()) return base::Status::Wrap(kFailure, st);
  return file->path();
}

}  // namespace verdaline::run
