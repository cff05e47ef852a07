#include "internal/files/keyringfile.h"

#include <fmt/format.h>

#include "internal/base/base64.h"
#include "internal/files/workspace.h"
#include "internal/sys/privatedir.h"
#include "internal/sys/tempfile.h"

namespace verdaline::files {

namespace {

constexpr std::string_view kArmour = "-----BEGIN PGP";

// A path is short and a keyring's Base64 long, but "keys" is both: a value
// is taken for a path first, and for Base64 only where no such file is.
base::Result<std::string> decoded(const std::string& keyring) {
  base::Result<std::string> bytes = base::DecodeBase64(keyring);
  if (!bytes.ok() || bytes->empty()) {
    return base::Status::Error(
        "keyring is neither a file of the working directory nor the Base64 of a keyring");
  }
  if (bytes->starts_with(kArmour)) {
    return base::Status::Error(
        "keyring holds an ASCII-armoured key: helm reads a binary keyring, as gpg --export writes it without "
        "--armor");
  }
  if (!StartsLikeKeyring(*bytes)) {
    return base::Status::Error("keyring decodes to something that is no OpenPGP keyring (gpg --export)");
  }
  return bytes;
}

}  // namespace

bool StartsLikeKeyring(std::string_view bytes) {
  if (bytes.empty()) return false;
  auto first = static_cast<unsigned char>(bytes[0]);
  return (first >= 0x98 && first <= 0x9B) || first == 0xC6;
}

base::Result<std::string> KeyringFile(const std::string& keyring, const std::function<void(std::string_view)>& trace) {
  if (keyring.empty()) return std::string();
  if (FileExists(keyring)) return WorkspaceFile("keyring", keyring);
  base::Result<std::string> bytes = decoded(keyring);
  if (!bytes.ok()) return bytes.status();
  constexpr std::string_view kFailure = "failed to write the keyring file: ";
  base::Result<std::string> dir = sys::PrivateDir();
  if (!dir.ok()) return base::Status::Wrap(kFailure, dir.status());
  base::Result<base::File> file = sys::CreateTemp(*dir, "keyring-*.gpg");
  if (!file.ok()) return base::Status::Wrap(kFailure, file.status());
  if (trace) trace(fmt::format("writing the keyring to {}\n", file->path()));
  if (base::Status st = file->Write(*bytes); !st.ok()) return base::Status::Wrap(kFailure, st);
  if (base::Status st = file->Close(); !st.ok()) return base::Status::Wrap(kFailure, st);
  return file->path();
}

}  // namespace verdaline::files
