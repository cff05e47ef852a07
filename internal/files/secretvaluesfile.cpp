#include "internal/files/secretvaluesfile.h"

#include <fmt/format.h>

#include "internal/sys/privatedir.h"
#include "internal/sys/tempfile.h"

namespace verdaline::files {

base::Result<std::string> WriteSecretValues(std::string_view values,
                                            const std::function<void(std::string_view)>& trace) {
  if (values.empty()) return std::string();
  constexpr std::string_view kFailure = "failed to write the secret values file: ";
  base::Result<std::string> dir = sys::PrivateDir();
  if (!dir.ok()) return base::Status::Wrap(kFailure, dir.status());
  base::Result<base::File> file = sys::CreateTemp(*dir, "secret-values-*.yaml");
  if (!file.ok()) return base::Status::Wrap(kFailure, file.status());
  if (trace) trace(fmt::format("writing secret values to {}\n", file->path()));
  if (base::Status st = file->Write(values); !st.ok()) return base::Status::Wrap(kFailure, st);
  // A failure to close can mean the bytes never reached the disk.
  if (base::Status st = file->Close(); !st.ok()) return base::Status::Wrap(kFailure, st);
  return file->path();
}

}  // namespace verdaline::files
