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

TEST(NamesNothing, OnlyAMissingFileOrFolderOnTheWay) {
  const auto error = [](int code) {
#ifdef _WIN32
    return std::system_error(code, std::system_category());
#else
    return std::system_error(code, std::generic_category());
#endif
  };
#ifdef _WIN32
  const int nothing[] = {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
  const int something[] = {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_PIPE_BUSY};
#else
  const int nothing[] = {ENOENT, ENOTDIR};
  const int something[] = {EACCES, ELOOP, ENXIO, EMFILE};
#endif
  for (const int code : nothing) EXPECT_TRUE(namesNothing(error(code))) << code;
  for (const int code : something) EXPECT_FALSE(namesNothing(error(code))) << code;
}

}  // namespace
