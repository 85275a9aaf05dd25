#include "replace_file_system.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "new_file.h"

namespace {

// A reader such as Ambrelux holds the copy for a moment: the replacement is tried again 10
// times, 50 ms apart, before the copy is written in place.
constexpr int replaceRetries = 10;
constexpr DWORD retryPause = 50;  // ms
constexpr DWORD pieceSize = 64 * 1024;

void writeAll(HANDLE file, std::string_view content, const std::filesystem::path& name) {
  while (!content.empty()) {
    const DWORD size = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, content.data(), size, &written, nullptr)) fail("cannot write ", name);
    content.remove_prefix(written);
  }
}

// Writes the whole content of `from`, from its start, into `to`.
void copyContent(HANDLE from, const std::filesystem::path& fromName, HANDLE to,
                 const std::filesystem::path& toName) {
  if (!SetFilePointerEx(from, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) fail("cannot read ", fromName);
  const auto piece = std::make_unique_for_overwrite<char[]>(pieceSize);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(from, piece.get(), pieceSize, &read, nullptr)) fail("cannot read ", fromName);
    if (read == 0) return;
    writeAll(to, {piece.get(), read}, toName);
  }
}

// Writes the copy in place, for a folder that takes no new file or a reader that does not let
// the copy be replaced: `write` writes the content into the handle that it is given.
template <typename Write>
void writeInPlaceWith(const std::filesystem::path& target, Write write) {
  OwnedHandle copy(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!copy) fail("cannot open for writing: ", target);
  write(copy.get());
  if (!FlushFileBuffers(copy.get())) fail("cannot flush ", target);
  // Closed by hand: what a close reports is the copy's fate.
  if (!CloseHandle(copy.release())) fail("cannot close ", target);
}

std::wstring fullPath(const std::filesystem::path& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) fail("cannot make a full path of ", path);
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// Gives the file that `file` holds the path `name`, in place of any file of that name. Through
// the handle itself, so that the file is held, and so never taken for one left behind, until
// it has that name.
BOOL takeName(HANDLE file, const std::wstring& name) {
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

// Puts the new file in the copy's place, trying again for a moment while another process holds
// the copy without sharing its deletion, as the C runtime opens files. False when it still
// holds it then.
bool replace(HANDLE file, const std::filesystem::path& target) {
  // By its full path, which leaves nothing to how the call reads a relative one. Windows' own
  // full path, which leaves a "\\?\" path as it is: the C++ library's takes it for relative.
  const std::wstring copy = fullPath(target);
  for (int attempt = 0;; ++attempt) {
    if (takeName(file, copy)) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
        error != ERROR_LOCK_VIOLATION)
      fail("cannot replace ", target);
    if (attempt == replaceRetries) return false;
    Sleep(retryPause);
  }
}

}  // namespace

NewFile::~NewFile() {
  // Held without sharing its deletion until now, and so deleted only once closed.
  file.reset();
  if (!name.empty()) DeleteFileW(name.c_str());
}

unsigned long processId() { return GetCurrentProcessId(); }

std::optional<Copy> existingCopy(const std::filesystem::path& target) {
  const OwnedHandle file(CreateFileW(target.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) return Copy{};
  if (GetLastError() != ERROR_FILE_NOT_FOUND) fail("cannot open for writing: ", target);
  return std::nullopt;
}

// A live run holds its own open without sharing its deletion, which ends with the run however
// it ends.
void removeLeftNewFiles(const std::filesystem::path& target) {
  const std::wstring& path = target.native();
  const std::wstring copy = target.filename().native();
  const std::wstring folder = path.substr(0, path.size() - copy.size());
  const std::string copyName = utf8FromPath(target.filename());
  WIN32_FIND_DATAW found;
  const OwnedSearch search(FindFirstFileExW((path + L".*.tmp").c_str(), FindExInfoBasic, &found,
                                            FindExSearchNameMatch, nullptr, 0));
  if (!search) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        isNewFileName(copyName, utf8FromWide(found.cFileName)))
      DeleteFileW((folder + found.cFileName).c_str());
  } while (FindNextFileW(search.get(), &found));
}

// A new file under a name of this run's own, held open without sharing its deletion until it
// has taken the copy's place or gone, so that no other run takes it for one left behind. A
// file left under the same name by an ended process of the same identifier is stepped round.
bool makeNewFile(const std::filesystem::path& target, NewFile& file) {
  std::optional<std::filesystem::path> name =
      ownName(target, [&file](const std::filesystem::path& candidate) {
        file.file.reset(CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
        if (file.file) return NameTry::made;
        return GetLastError() == ERROR_FILE_EXISTS ? NameTry::taken : NameTry::failed;
      });
  if (name) {
    file.name = *std::move(name);
    return true;
  }
  if (GetLastError() == ERROR_ACCESS_DENIED) return false;
  fail("cannot create a file beside ", target);
}

void writeNewFile(NewFile& file, std::string_view piece, const std::filesystem::path&) {
  writeAll(file.file.get(), piece, file.name);
}

void putInPlace(NewFile& file, const std::filesystem::path& target, const std::optional<Copy>&) {
  if (!FlushFileBuffers(file.file.get())) fail("cannot flush ", file.name);
  if (replace(file.file.get(), target)) {
    file.name.clear();
    // Flushed and in place: the handle holds nothing more.
    file.file.reset();
    return;
  }
  // Written in place from the new file, which then goes.
  writeInPlaceWith(target, [&file, &target](HANDLE copy) {
    copyContent(file.file.get(), file.name, copy, target);
  });
}

void writeInPlace(const std::filesystem::path& target, std::string_view content) {
  writeInPlaceWith(target, [content, &target](HANDLE copy) { writeAll(copy, content, target); });
}
