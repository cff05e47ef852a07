// For tests: replaces the whole process environment for the lifetime of a
// guard and puts the old one back afterwards.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>  // environ

namespace verdaline::base {

/// Clears the environment, sets `vars` (NAME=value each), and restores the
/// previous environment when it goes out of scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::vector<std::string>& vars = {}) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) saved_.emplace_back(*e);
    set(vars);
  }
  ~ScopedEnv() { set(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void set(const std::vector<std::string>& vars) {
    ::clearenv();
    for (const std::string& v : vars) {
      size_t eq = v.find('=');
      ::setenv(v.substr(0, eq).c_str(), eq == std::string::npos ? "" : v.c_str() + eq + 1, 1);
    }
  }

  std::vector<std::string> saved_;
};

}  // namespace verdaline::base
