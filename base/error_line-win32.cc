#include "base/error_line.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/utf8.h"

namespace {

// Writes all of `text` with `write`, which takes at most a DWORD's count and says how much it
// wrote; false when it wrote nothing.
template <typename Char, typename Write>
bool writeAll(const std::basic_string<Char>& text, Write write) {
  for (size_t done = 0; done < text.size();) {
    DWORD written = 0;
    const auto count = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 15));
    if (!write(text.data() + done, count, &written) || written == 0) return false;
    done += written;
  }
  return true;
}

}  // namespace

bool writeErrorLine(std::string_view line) {
  // The C runtime's own buffer of standard error goes first, so that the order holds.
  std::fflush(stderr);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(error, &mode))
    return writeAll(wideFromUtf8(line) + L"\r\n", [&](const wchar_t* at, DWORD n, DWORD* done) {
      return WriteConsoleW(error, at, n, done, nullptr);
    });
  return writeAll(std::string(line) + "\r\n", [&](const char* at, DWORD n, DWORD* done) {
    return WriteFile(error, at, n, done, nullptr);
  });
}
