#include "base/last_error.h"

#include <cerrno>
#include <system_error>

void throwLastError(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}
