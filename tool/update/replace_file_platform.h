#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/owned.h"

// The platform's steps of a Replacement (tool/update/replace_file.h), in replace_file-posix.cc
// and replace_file-win32.cc; what they share is in replace_file.cc. Each step throws
// std::system_error with the path in its text.

// A temporary file beside a target. Deleted when it ends unless renamed over the target; while
// it lives, no other run takes it for one that an ended run left behind.
struct TemporaryFile {
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

#ifdef _WIN32
  OwnedHandle file;
#else
  OwnedDescriptor file;
#endif
  std::filesystem::path name;  // empty while unnamed (POSIX's O_TMPFILE) and once renamed
};

// False when there is nothing at `target`.
bool openTargetForWriting(const std::filesystem::path& target);

// Deletes the temporary files that ended runs left beside `target`.
void removeLeftTemporaries(const std::filesystem::path& target);

// Makes `temporary` in the target's folder. False when the folder takes no file.
bool createTemporary(TemporaryFile& temporary, const std::filesystem::path& target);

void writeTemporary(TemporaryFile& temporary, std::string_view piece,
                    const std::filesystem::path& target);

// Flushes `temporary` and renames it over the target. On Windows, where a reader holds the
// target for longer than a moment, writes the target in place from it instead.
void renameOverTarget(TemporaryFile& temporary, const std::filesystem::path& target);

// Truncates the existing target and writes `content` into it.
void writeInPlace(const std::filesystem::path& target, std::string_view content);

// What the steps share, from replace_file.cc:

// What one attempt at a temporary file name came to.
enum class NameTry { made, taken, failed };

// Tries the temporary file names of process `pid` for `target` with `make` until one is made;
// nothing, with the system's last error, when `make` fails or every name is taken.
std::optional<std::filesystem::path> ownTemporaryName(
    const std::filesystem::path& target, unsigned long pid,
    const std::function<NameTry(const std::filesystem::path&)>& make);

// Throws the system's last error, `what` followed by `path`.
[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path);
