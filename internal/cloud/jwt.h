// JSON Web Tokens signed with RS256 (RFC 7515, RFC 7518 section 3.3), as
// Google's token endpoint takes a service account's assertion. The signing
// is OpenSSL's; nothing here is cryptography of its own.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace verdaline::cloud {

/// Has libcrypto read no configuration file, before its first use: one
/// could make it load a provider module, which a static program cannot.
void InitCrypto();

/// The compact JWT of the JSON object `claims`, with the header
/// {"alg":"RS256","typ":"JWT"}, signed with the RSA private key of the PEM
/// text `privateKeyPEM` (PKCS #8 or PKCS #1). Fails, without quoting the
/// key, when it is no RSA private key.
base::Result<std::string> SignRS256(std::string_view claims, std::string_view privateKeyPEM);

}  // namespace verdaline::cloud
