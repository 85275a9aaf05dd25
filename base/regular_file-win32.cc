#include "base/regular_file.h"

#include <windows.h>

#include <algorithm>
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

uint64_t fileSize(const RegularFile& file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) throwLastError("cannot read the file's size");
  return static_cast<uint64_t>(size.QuadPart);
}

size_t readAt(const RegularFile& file, uint64_t offset, void* buffer, size_t count) {
  // The handle is synchronous: ReadFile reads at the offset that OVERLAPPED gives and waits.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  const auto most = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
  if (!ReadFile(file.get(), buffer, most, &read, &at) && GetLastError() != ERROR_HANDLE_EOF)
    throwLastError("cannot read the file");
  return read;
}
