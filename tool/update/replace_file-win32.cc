#include "replace_file.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "utf8.h"

namespace {

[[noreturn]] void fail(const char* what, const std::wstring& path) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                          what + utf8FromPath(path));
}

// An existing copy must open for writing, as it would have to if it were written in place.
// Returns whether there is one.
bool checkWritable(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) fail("cannot open for writing: ", path);
    return false;
  }
  CloseHandle(file);
  return true;
}

// The new file beside the copy, removed again unless it has taken the copy's place.
struct Temporary {
  std::wstring name;
  HANDLE file = INVALID_HANDLE_VALUE;
  ~Temporary() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!name.empty()) DeleteFileW(name.c_str());
  }
};

// A name of this process's own, so that runs side by side never share a new file; a file
// left by an ended process of the same identifier is stepped round. False when the folder
// refuses new files.
bool create(Temporary& temporary, const std::wstring& target) {
  const std::wstring stem = target + L"." + std::to_wstring(GetCurrentProcessId());
  for (int n = 0;; ++n) {
    std::wstring name = stem + (n ? L"-" + std::to_wstring(n) : L"") + L".tmp";
    temporary.file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (temporary.file != INVALID_HANDLE_VALUE) {
      temporary.name = std::move(name);
      return true;
    }
    if (GetLastError() == ERROR_ACCESS_DENIED) return false;
    if (GetLastError() != ERROR_FILE_EXISTS || n == 99) fail("cannot create a file beside ", target);
  }
}

void writeAll(HANDLE file, std::string_view content, const std::wstring& name) {
  while (!content.empty()) {
    const DWORD size = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, content.data(), size, &written, nullptr)) fail("cannot write ", name);
    content.remove_prefix(written);
  }
}

void flushAndClose(HANDLE& file, const std::wstring& name) {
  if (!FlushFileBuffers(file)) fail("cannot flush ", name);
  const BOOL closed = CloseHandle(std::exchange(file, INVALID_HANDLE_VALUE));
  if (!closed) fail("cannot close ", name);
}

// Where the folder takes no new file but the copy may be written, it is written in place.
void writeInPlace(const std::wstring& target, std::string_view content) {
  Temporary copy;  // not removed: only its handle is closed on the way out
  copy.file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (copy.file == INVALID_HANDLE_VALUE) fail("cannot open for writing: ", target);
  writeAll(copy.file, content, target);
  flushAndClose(copy.file, target);
}

}  // namespace

void replaceFile(const std::filesystem::path& path, std::string_view content) {
  const std::wstring& target = path.native();
  const bool exists = checkWritable(target);
  Temporary temporary;
  if (!create(temporary, target)) {
    if (exists) return writeInPlace(target, content);
    fail("cannot create a file beside ", target);
  }
  writeAll(temporary.file, content, temporary.name);
  flushAndClose(temporary.file, temporary.name);
  if (!MoveFileExW(temporary.name.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail("cannot replace ", target);
  temporary.name.clear();
}
