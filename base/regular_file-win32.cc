#include "base/regular_file.h"

#include <windows.h>

#include <stdexcept>

#include "base/last_error.h"
#include "base/utf8.h"

RegularFile openRegularFile(const std::filesystem::path& path) {
  // Opening never waits: a named pipe whose instances are all taken fails at once. The
  // security flags let a pipe's server learn who we are but not act as us.
  constexpr DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  constexpr DWORD flags = FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
  RegularFile file(
      CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!file) throwLastError("cannot open " + utf8FromPath(path));
  if (GetFileType(file.get()) != FILE_TYPE_DISK)
    throw std::runtime_error("no file on disk: " + utf8FromPath(path));
  return file;
}
