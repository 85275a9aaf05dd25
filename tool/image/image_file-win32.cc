#include "image_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <ext/stdio_filebuf.h>
#include <ios>
#include <stdexcept>
#include <system_error>

#include "utf8.h"

std::unique_ptr<std::streambuf> openImageFile(const std::filesystem::path& path) {
  // Opening never waits: a named pipe whose instances are all taken fails at once. The
  // security flags let a pipe's server learn who we are but not act as us.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                    nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "cannot open " + utf8FromPath(path));
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    throw std::runtime_error("no file on disk: " + utf8FromPath(path));
  }
  // The C++ library's own file buffer, as std::ifstream's, on a C runtime descriptor of the
  // handle; closing the buffer closes both.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    throw std::runtime_error("cannot open " + utf8FromPath(path));
  }
  auto file = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
  if (!file->is_open()) {
    _close(fd);
    throw std::runtime_error("cannot open " + utf8FromPath(path));
  }
  return file;
}
