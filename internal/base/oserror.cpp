#include "internal/base/oserror.h"

#include <cctype>
#include <cstring>

namespace verdaline::base {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

namespace {

Status pathFailure(std::string_view op, std::string_view path, std::string_view text) {
  std::string msg(op);
  msg += ' ';
  msg += path;
  msg += ": ";
  msg += text;
  return Status::Error(std::move(msg));
}

}  // namespace

Status PathError(std::string_view op, std::string_view path, int err) {
  return pathFailure(op, path, ErrnoText(err));
}

Status NotRegularFile(std::string_view op, std::string_view path) {
  return pathFailure(op, path, "not a regular file");
}

}  // namespace verdaline::base
