#include "base/last_error.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

// The error keeps the system's code in a category that knows its portable meaning, so that a
// caller may ask for std::errc whichever system made it.
TEST(ThrowLastError, CarriesTheSystemsCodeAndText) {
#ifdef _WIN32
  SetLastError(ERROR_FILE_NOT_FOUND);
#else
  errno = ENOENT;
#endif
  try {
    throwLastError("cannot open x.ini");
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(std::string(error.what()).rfind("cannot open x.ini: ", 0), 0u) << error.what();
  }
}

}  // namespace
