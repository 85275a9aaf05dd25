#include "base/last_error.h"

#include <windows.h>

#include <system_error>

void throwLastError(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

bool namesNothing(const std::system_error& error) {
  const int code = error.code().value();
  return error.code().category() == std::system_category() &&
         (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND);
}
