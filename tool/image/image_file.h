#pragma once

#include <filesystem>
#include <memory>
#include <streambuf>

// Opens the file at `path` for "duration" to read, if it is a regular file (on Windows, a file
// on disk). Anything else, a FIFO, a pipe, a console or another device, could hold a read up
// forever or never end, so it is no image; and the opening itself never waits, neither for a
// FIFO's writer nor for a pipe's server. Throws std::system_error when the path cannot be
// opened, std::runtime_error when it names something other than a regular file.
std::unique_ptr<std::streambuf> openImageFile(const std::filesystem::path& path);
