#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/owned.h"

#ifdef _WIN32
using RegularFile = OwnedHandle;
#else
using RegularFile = OwnedDescriptor;
#endif

// Opens the file at `path` for reading, if it is a regular file (on Windows, a file on disk).
// Anything else, a FIFO, a pipe, a console or another device, could hold a read up forever or
// never end; and the opening itself never waits, neither for a FIFO's writer nor for a pipe's
// server, nor takes a terminal for the program's own. Throws std::system_error when the path
// cannot be opened, std::runtime_error when it names something other than a regular file.
// POSIX: the descriptor stays non-blocking, which a regular file's reads do not heed, and so a
// file that only looks regular and would wait for data (/proc/kmsg) fails a read at once.
RegularFile openRegularFile(const std::filesystem::path& path);

// The size of `file` now. Throws std::system_error.
uint64_t fileSize(const RegularFile& file);

// Reads up to `count` bytes of `file` from `offset` into `buffer`, whatever the file's position:
// fewer only at the file's end, none past it. Throws std::system_error on a read error.
size_t readAt(const RegularFile& file, uint64_t offset, void* buffer, size_t count);

// The same, reading none of the file past its first `end` bytes: those that it had when it
// was opened, say, so that what is written to it later is not read.
inline size_t readBefore(const RegularFile& file, uint64_t end, uint64_t offset, void* buffer,
                         size_t count) {
  if (offset >= end) return 0;
  return readAt(file, offset, buffer, static_cast<size_t>(std::min<uint64_t>(count, end - offset)));
}
