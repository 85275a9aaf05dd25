#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#ifndef _WIN32
#include <sys/types.h>
#endif

struct TemporaryFile;  // the platform's (tool/update/replace_file_platform.h)

// Replaces a target file atomically. What write() hands goes to a temporary file in the
// target's folder; commit() flushes it and renames it over the target, so that a reader finds
// the old file or the new one, never a part. Destroyed uncommitted, it deletes the temporary file
// and leaves the target as it was. A run killed midway leaves nothing (an unnamed temporary
// file), or a named one that the next replacement of the target deletes. Nothing in the folder
// is touched before the first write() or commit().
//
// The target must open for writing, and its folder must exist. On POSIX the target keeps its
// owner and group where permitted, and a regular file's permission bits. Where the folder takes
// no temporary file, or on Windows where a reader holds the target without sharing its deletion
// for longer than a moment, an existing target is written in place once the content is whole.
// Throws std::system_error.
class Replacement {
 public:
  explicit Replacement(std::filesystem::path target);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  void write(std::string_view piece);
  void commit();

 private:
  struct Unopened {};
  using InPlace = std::string;  // the content, where the folder takes no temporary file
  // Where the content goes, from the first write() or commit() on.
  using Output = std::variant<Unopened, std::unique_ptr<TemporaryFile>, InPlace>;

  Output& opened();

  const std::filesystem::path target_;
  Output output_;
};

// The name of a temporary file is the target's followed by temporaryFileSuffix(): ".<pid>.tmp",
// or ".<pid>-<attempt>.tmp" after the first attempt.
std::string temporaryFileSuffix(unsigned long pid, unsigned attempt);

// Whether `name` is that of a temporary file for the target `target`, made by any process.
bool isTemporaryFileName(std::string_view target, std::string_view name);

#ifndef _WIN32
// The permission bits that a target whose own mode (lstat's) is `mode` keeps: a regular file's
// rwx bits, never set-user-ID, set-group-ID or sticky; nothing of anything else.
std::optional<mode_t> permissionsToKeep(mode_t mode);
#endif
