#include "base/last_error.h"

#include <windows.h>

#include <system_error>

void throwLastError(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}
