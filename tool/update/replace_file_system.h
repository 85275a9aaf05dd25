#pragma once

// What replace_file.cc asks of the system: the steps that differ between POSIX
// (replace_file-posix.cc) and Windows (replace_file-win32.cc). Only replace_file.cc and those
// two include this.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/owned.h"

#ifndef _WIN32
#include <sys/types.h>
#endif

// An existing copy, as its replacement takes it over: on POSIX its owner, group and mode.
struct Copy {
#ifndef _WIN32
  uid_t owner;
  gid_t group;
  std::optional<mode_t> permissions;
#endif
};

// A new file beside the copy, open for writing, and while it is not in the copy's place its
// name, if it has one (on POSIX it may have none: an unnamed file goes with the run). It goes
// when this ends, unless it has taken the copy's place.
struct NewFile {
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

#ifdef _WIN32
  OwnedHandle file;
#else
  OwnedDescriptor file;
#endif
  std::filesystem::path name;
};

// The copy at `target`, which must open for writing, as it would have to if it were written in
// place; nothing when there is none yet.
std::optional<Copy> existingCopy(const std::filesystem::path& target);

// Removes the new files for the copy `target` that runs ended midway left in its folder, and
// that no live run holds. Only a tidying up: what cannot be listed, opened or removed stays.
void removeLeftNewFiles(const std::filesystem::path& target);

// Makes a new file beside `target` into `file`. False, with the system's last error, when the
// folder takes no new file; throws on any other failure.
bool makeNewFile(const std::filesystem::path& target, NewFile& file);

// Appends `piece` to the new file.
void writeNewFile(NewFile& file, std::string_view piece, const std::filesystem::path& target);

// Puts the whole new file in the copy's place, with what it takes over from `copy`; on Windows,
// writes it into the copy in place where a reader does not let the copy be replaced.
void putInPlace(NewFile& file, const std::filesystem::path& target,
                const std::optional<Copy>& copy);

// Writes `content` into the copy at `target` in place, for a folder that takes no new file.
void writeInPlace(const std::filesystem::path& target, std::string_view content);

// What one try of a name of this run's own came to.
enum class NameTry { made, taken, failed };

// Tries the names of this run's own beside `target` (new_file.h) with `make` until it has made
// one, and returns that name. Nothing, with the system's last error, when `make` fails or when
// every name that a run may try is taken.
std::optional<std::filesystem::path> ownName(
    const std::filesystem::path& target,
    const std::function<NameTry(const std::filesystem::path& name)>& make);

// This process's identifier, which names its new files.
unsigned long processId();

// Throws the system's last error for `what` the file at `path` (base/last_error.h).
[[noreturn]] void fail(const char* what, const std::filesystem::path& path);
