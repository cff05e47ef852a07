// The chart repositories of a run. Each entry NAME=URL of the repository list
// is parsed once, where the settings are read, into a Repository that carries
// its name, its URL and its credentials; the steps take that value as it is.
//
// A repository gets its user name and password from REPO_<KEY>_USERNAME and
// REPO_<KEY>_PASSWORD, or from the same names with PLUGIN_ in front, which
// the plain names beat as for every setting. KEY is NAME in upper case with
// every character other than an ASCII letter or digit replaced by "_".
#pragma once

#include <string>
#include <string_view>

#include "internal/env/variables.h"

namespace verdaline::env {

/// One entry of the repository list.
struct Repository {
  std::string Spec;      ///< the entry as listed, references replaced
  bool HasURL = false;   ///< whether the entry holds an "="; without one it names no repository
  std::string Name;      ///< NAME, before the first "="
  std::string URL;       ///< URL, after the first "="
  std::string Username;  ///< this repository's user name, or empty
  std::string Password;  ///< this repository's password, or empty

  /// The variable of one of this repository's credentials, such as
  /// "REPO_MY_CHARTS_PASSWORD" for "PASSWORD".
  std::string CredentialVariable(std::string_view what) const;
  bool operator==(const Repository&) const = default;
};

/// The secret in the user information of the first URL in `text`: the
/// password of "https://user:password@host/...", or the whole user
/// information where it has no ":" ("https://token@host"), as a token is
/// often given; empty when the URL has none.
std::string_view URLSecret(std::string_view text);

/// The KEY of a repository NAME: "my-charts.v2" gives "MY_CHARTS_V2".
std::string CredentialKey(std::string_view name);

/// `spec` split at its first "=", without credentials.
Repository ParseRepository(std::string spec);

/// `spec` split at its first "=", with the credentials of its NAME from `vars`.
Repository ReadRepository(std::string spec, const Variables& vars);

}  // namespace verdaline::env
