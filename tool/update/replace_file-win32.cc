#include "replace_file.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "new_file.h"

namespace {

// A reader such as Ambrelux holds the copy for a moment: the replacement is tried again 10
// times, 50 ms apart, before the copy is written in place.
constexpr int replaceRetries = 10;
constexpr DWORD retryPause = 50;  // ms
constexpr DWORD pieceSize = 64 * 1024;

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

// Removes the new files for the copy `target` that runs ended midway left in its folder. A
// live run holds its own open without sharing its deletion, which ends with the run however
// it ends. Only a tidying up: what cannot be listed or removed stays, and the replacement
// goes on.
void removeLeftNewFiles(const std::filesystem::path& target) {
  const std::wstring& path = target.native();
  const std::wstring copy = target.filename().native();
  const std::wstring folder = path.substr(0, path.size() - copy.size());
  const std::string copyName = utf8FromPath(target.filename());
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW((path + L".*.tmp").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        isNewFileName(copyName, utf8FromWide(found.cFileName)))
      DeleteFileW((folder + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

void writeAll(HANDLE file, std::string_view content, const std::wstring& name) {
  while (!content.empty()) {
    const DWORD size = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, content.data(), size, &written, nullptr)) fail("cannot write ", name);
    content.remove_prefix(written);
  }
}

// Writes the whole content of `from`, from its start, into `to`.
void copyContent(HANDLE from, const std::wstring& fromName, HANDLE to, const std::wstring& toName) {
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
void writeInPlace(const std::wstring& target, Write write) {
  const HANDLE copy = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (copy == INVALID_HANDLE_VALUE) fail("cannot open for writing: ", target);
  try {
    write(copy);
    if (!FlushFileBuffers(copy)) fail("cannot flush ", target);
  } catch (...) {
    CloseHandle(copy);
    throw;
  }
  if (!CloseHandle(copy)) fail("cannot close ", target);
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

// The replacement of one copy, from its first piece to the new file in the copy's place.
class Replacement {
 public:
  explicit Replacement(const std::filesystem::path& path) : path_(path), target_(path_.native()) {}
  ~Replacement() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!name_.empty()) DeleteFileW(name_.c_str());
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  void append(std::string_view piece) {
    if (!opened_) open();
    if (inPlace_)
      inPlace_->append(piece);
    else
      writeAll(file_, piece, name_);
  }

  void commit() {
    if (!opened_) open();
    if (inPlace_)
      return writeInPlace(target_, [this](HANDLE copy) { writeAll(copy, *inPlace_, target_); });
    if (!FlushFileBuffers(file_)) fail("cannot flush ", name_);
    if (replace()) {
      name_.clear();
      // Flushed and in place: the handle holds nothing more.
      CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE));
      return;
    }
    // Written in place from the new file, which then goes.
    writeInPlace(target_, [this](HANDLE copy) { copyContent(file_, name_, copy, target_); });
  }

 private:
  void open() {
    opened_ = true;
    const bool exists = checkWritable(target_);
    removeLeftNewFiles(path_);
    if (create()) return;
    // A folder that takes no new file: an existing copy is written in place, once whole.
    if (!exists) fail("cannot create a file beside ", target_);
    inPlace_.emplace();
  }

  // A new file under a name of this run's own, held open without sharing its deletion until
  // it has taken the copy's place or gone, so that no other run takes it for one left behind.
  // A file left under the same name by an ended process of the same identifier is stepped
  // round. False when the folder takes no new file.
  bool create() {
    for (unsigned attempt = 0;; ++attempt) {
      std::wstring name =
          target_ + pathFromUtf8(newFileSuffix(GetCurrentProcessId(), attempt)).native();
      file_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file_ != INVALID_HANDLE_VALUE) {
        name_ = std::move(name);
        return true;
      }
      if (GetLastError() == ERROR_ACCESS_DENIED) return false;
      if (GetLastError() != ERROR_FILE_EXISTS || attempt == 99)
        fail("cannot create a file beside ", target_);
    }
  }

  // Puts the new file in the copy's place, trying again for a moment while another process
  // holds the copy without sharing its deletion, as the C runtime opens files. False when it
  // still holds it then.
  bool replace() {
    // By its full path, which leaves nothing to how the call reads a relative one.
    const std::wstring copy = std::filesystem::absolute(path_).native();
    for (int attempt = 0;; ++attempt) {
      if (takeName(file_, copy)) return true;
      const DWORD error = GetLastError();
      if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
          error != ERROR_LOCK_VIOLATION)
        fail("cannot replace ", target_);
      if (attempt == replaceRetries) return false;
      Sleep(retryPause);
    }
  }

  const std::filesystem::path path_;
  const std::wstring& target_;
  bool opened_ = false;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::wstring name_;                   // the new file's while it is not in the copy's place
  std::optional<std::string> inPlace_;  // the content, where the folder takes no new file
};

}  // namespace

void replaceFile(const std::filesystem::path& path,
                 const std::function<void(const ContentSink&)>& produce) {
  Replacement replacement(path);
  produce([&replacement](std::string_view piece) { replacement.append(piece); });
  replacement.commit();
}
