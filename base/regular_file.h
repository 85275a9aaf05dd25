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

// Opens `path` for reading if it is a regular file (on Windows, a file on disk): a read of a
// FIFO, a pipe, a console or another device may block for ever or never end. The open itself
// never blocks, for a FIFO's writer or a pipe's server, nor takes a controlling terminal.
// Throws std::system_error when the path cannot be opened, std::runtime_error when it is no
// regular file. POSIX: the descriptor stays O_NONBLOCK, which reads of a regular file ignore,
// so that a file that only looks regular (/proc/kmsg) fails a read at once.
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
