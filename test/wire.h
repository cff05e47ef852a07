// The stand-in helm's wire format, which the sandbox and the stand-in share
// for its instructions and its call log: a sequence of fields, each
// "KEY LENGTH\n", then LENGTH bytes and "\n", so a value may hold any byte.
#pragma once

#include <charconv>
#include <string>
#include <string_view>

namespace verdaline::sandbox {

/// Appends one field to `buf`.
inline void PutField(std::string& buf, std::string_view key, std::string_view value) {
  buf.append(key).append(" ").append(std::to_string(value.size())).append("\n");
  buf.append(value).append("\n");
}

/// Takes the next field off the front of `in`; false at the end or at an
/// incomplete or malformed field, which is left in `in`.
inline bool NextField(std::string_view& in, std::string& key, std::string& value) {
  size_t eol = in.find('\n');
  if (eol == std::string_view::npos) return false;
  std::string_view head = in.substr(0, eol);
  size_t blank = head.rfind(' ');
  if (blank == std::string_view::npos) return false;
  size_t len = 0;
  std::string_view digits = head.substr(blank + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), len);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  std::string_view rest = in.substr(eol + 1);
  if (rest.size() < len + 1 || rest[len] != '\n') return false;
  key = std::string(head.substr(0, blank));
  value = std::string(rest.substr(0, len));
  in = rest.substr(len + 1);
  return true;
}

}  // namespace verdaline::sandbox
