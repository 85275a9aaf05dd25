#include "base/last_error.h"

#include <cerrno>
#include <system_error>

void throwLastError(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool namesNothing(const std::system_error& error) {
  const int code = error.code().value();
  return error.code().category() == std::generic_category() && (code == ENOENT || code == ENOTDIR);
}
