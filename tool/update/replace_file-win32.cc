// Windows' steps of a Replacement. A live run holds its temporary file open without
// FILE_SHARE_DELETE until it ends, however it ends; a later run's DeleteFileW() fails on such a
// file and deletes the others.

#include "tool/update/replace_file.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/owned.h"
#include "base/utf8.h"
#include "tool/update/replace_file_platform.h"

namespace fs = std::filesystem;

// Closed first: held without sharing its deletion until then.
TemporaryFile::~TemporaryFile() {
  file.reset();
  if (!name.empty()) DeleteFileW(name.c_str());
}

namespace {

// A reader such as Ambrelux holds the target for a moment: the rename is tried 10 more times,
// 50 ms apart, before the target is written in place.
constexpr int kRenameRetries = 10;
constexpr DWORD kRetryPauseMs = 50;
constexpr DWORD kPieceSize = 64 * 1024;

void writeAll(HANDLE file, std::string_view content, const fs::path& name) {
  while (!content.empty()) {
    const DWORD size = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, content.data(), size, &written, nullptr))
      throwFileError("cannot write ", name);
    content.remove_prefix(written);
  }
}

// Writes the whole content of `from`, from its start, into `to`.
void copyContent(HANDLE from, const fs::path& fromName, HANDLE to, const fs::path& toName) {
  if (!SetFilePointerEx(from, LARGE_INTEGER{}, nullptr, FILE_BEGIN))
    throwFileError("cannot read ", fromName);
  const auto piece = std::make_unique_for_overwrite<char[]>(kPieceSize);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(from, piece.get(), kPieceSize, &read, nullptr))
      throwFileError("cannot read ", fromName);
    if (read == 0) return;
    writeAll(to, {piece.get(), read}, toName);
  }
}

// Truncates the target and lets `write` write the content into its handle.
template <typename Write>
void writeInPlaceWith(const fs::path& target, Write write) {
  OwnedHandle file(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throwFileError("cannot open for writing: ", target);
  write(file.get());
  if (!FlushFileBuffers(file.get())) throwFileError("cannot flush ", target);
  // CloseHandle() by hand: its error is the write's.
  if (!CloseHandle(file.release())) throwFileError("cannot close ", target);
}

std::wstring fullPath(const fs::path& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) throwFileError("cannot make a full path of ", path);
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// Renames the file that `file` holds to `name`, replacing any file of that name. Through the
// handle, so that the file stays held, and never taken for one left behind, until renamed.
BOOL renameHandle(HANDLE file, const std::wstring& name) {
  // The name follows the fixed fields, ended by a null character, which Windows reads up to.
  const size_t offset = offsetof(FILE_RENAME_INFO, FileName);
  const size_t size = offset + (name.size() + 1) * sizeof(wchar_t);
  std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* const info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  const auto text = reinterpret_cast<wchar_t*>(reinterpret_cast<std::byte*>(info) + offset);
  *std::copy(name.begin(), name.end(), text) = L'\0';
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(size));
}

// Renames `file` over the target, trying again for a moment while another process holds the
// target without sharing its deletion, as the C runtime's fopen() opens files. False when it
// still holds it then.
bool renameWithRetries(HANDLE file, const fs::path& target) {
  // By Windows' own full path, which leaves a "\\?\" path as it is (std::filesystem's takes it
  // for a relative one), and so nothing to how the call reads a relative one.
  const std::wstring full = fullPath(target);
  for (int attempt = 0;; ++attempt) {
    if (renameHandle(file, full)) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
        error != ERROR_LOCK_VIOLATION)
      throwFileError("cannot replace ", target);
    if (attempt == kRenameRetries) return false;
    Sleep(kRetryPauseMs);
  }
}

}  // namespace

// False when there is nothing at `target`.
bool openTargetForWriting(const fs::path& target) {
  const OwnedHandle file(CreateFileW(target.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) return true;
  if (GetLastError() != ERROR_FILE_NOT_FOUND) throwFileError("cannot open for writing: ", target);
  return false;
}

// Deletes the temporary files that ended runs left beside `target`.
void removeLeftTemporaries(const fs::path& target) {
  const std::wstring& path = target.native();
  const std::wstring targetName = target.filename().native();
  const std::wstring folder = path.substr(0, path.size() - targetName.size());
  const std::string targetText = utf8FromPath(target.filename());
  WIN32_FIND_DATAW found;
  const OwnedSearch search(FindFirstFileExW((path + L".*.tmp").c_str(), FindExInfoBasic, &found,
                                            FindExSearchNameMatch, nullptr, 0));
  if (!search) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        isTemporaryFileName(targetText, utf8FromWide(found.cFileName)))
      DeleteFileW((folder + found.cFileName).c_str());
  } while (FindNextFileW(search.get(), &found));
}

// Held open without sharing its deletion until renamed or deleted. A file that an ended process
// of the same identifier left under the same name is stepped round. False when the folder takes
// no file.
bool createTemporary(TemporaryFile& temporary, const fs::path& target) {
  std::optional<fs::path> name =
      ownTemporaryName(target, GetCurrentProcessId(), [&](const fs::path& candidate) {
        temporary.file.reset(CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                         FILE_SHARE_READ, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (temporary.file) return NameTry::made;
        return GetLastError() == ERROR_FILE_EXISTS ? NameTry::taken : NameTry::failed;
      });
  if (name) {
    temporary.name = *std::move(name);
    return true;
  }
  if (GetLastError() == ERROR_ACCESS_DENIED) return false;
  throwFileError("cannot create a file beside ", target);
}

void writeTemporary(TemporaryFile& temporary, std::string_view piece, const fs::path& target) {
  writeAll(temporary.file.get(), piece, target);
}

void renameOverTarget(TemporaryFile& temporary, const fs::path& target) {
  if (!FlushFileBuffers(temporary.file.get())) throwFileError("cannot flush ", temporary.name);
  if (renameWithRetries(temporary.file.get(), target)) {
    temporary.name.clear();
    temporary.file.reset();
    return;
  }
  // Still held: the target is written in place from the temporary file, which then goes.
  writeInPlaceWith(target, [&](HANDLE file) {
    copyContent(temporary.file.get(), temporary.name, file, target);
  });
}

void writeInPlace(const fs::path& target, std::string_view content) {
  writeInPlaceWith(target, [&](HANDLE file) { writeAll(file, content, target); });
}
