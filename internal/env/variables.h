// The one way the settings read the process environment. A Variables record
// indexes `environ` in one pass, after which each lookup takes constant time,
// so reading the settings costs time linear in the environment and in the
// number of names looked up, however many repositories and references a run
// has. The values view the environment's own strings: the record is valid
// until the environment is changed.
#pragma once

#include <optional>
#include <string_view>
#include <unordered_map>

namespace verdaline::env {

/// The process environment, indexed by name.
class Variables {
 public:
  /// Indexes `entries`, an environ-style list ending in nullptr. Where a
  /// name occurs twice the first entry counts, as for getenv.
  explicit Variables(char* const* entries);
  /// Indexes the process environment as it is now.
  static Variables Current();

  /// The value of `name`, telling unset (nullopt) from empty. The empty name
  /// and one holding "=" or a NUL byte cannot be a variable's and are never found.
  std::optional<std::string_view> Lookup(std::string_view name) const;
  /// Whether `name` is set, even to the empty text.
  bool Present(std::string_view name) const { return Lookup(name).has_value(); }

 private:
  std::unordered_map<std::string_view, std::string_view> values_;
};

}  // namespace verdaline::env
