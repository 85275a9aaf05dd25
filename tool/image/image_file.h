#pragma once

#include <filesystem>
#include <memory>
#include <streambuf>

// Opens the file at `path` for "duration" to read, if it is a regular file: a device, a FIFO
// or a pipe is no image, and the opening never waits (openRegularFile, base/regular_file.h).
// The buffer reads the file as far as the size that it had when it was opened, and can seek.
// Throws std::system_error when the path cannot be opened, std::runtime_error when it names
// something other than a regular file.
std::unique_ptr<std::streambuf> openImageFile(const std::filesystem::path& path);
