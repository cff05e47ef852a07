// The further OCI registries a run logs in to. Each entry of the registry
// list is HOST=USER:VARIABLE, where VARIABLE names the environment variable
// that holds the password, so that no password is ever in the list itself.
// An entry is parsed once, where the settings are read, with the password
// read from that variable; the registry step takes the value as it is.
#pragma once

#include <string>

#include "internal/base/status.h"
#include "internal/env/variables.h"

namespace verdaline::env {

/// One entry of the registry list.
struct Registry {
  size_t Index = 0;              ///< its place in the list, from 1
  std::string Host;              ///< HOST, before the first "="
  std::string Username;          ///< USER, between the "=" and the first ":" after it
  std::string PasswordVariable;  ///< VARIABLE, after that ":"
  std::string Password;          ///< the value of VARIABLE, or empty
  bool WellFormed = false;       ///< whether the entry has all three parts and VARIABLE is a variable's name

  bool operator==(const Registry&) const = default;
};

/// The entry `spec`, the `index`-th of the list, with its password from `vars`.
Registry ReadRegistry(const std::string& spec, size_t index, const Variables& vars);

/// Fails, naming the entry by its place and its host, when it is not
/// HOST=USER:VARIABLE or VARIABLE holds no password. The message never
/// quotes what follows the user name: a password written there by mistake
/// stays out of the log.
base::Status CheckRegistry(const Registry& registry);

}  // namespace verdaline::env
