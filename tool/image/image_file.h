#pragma once

#include <filesystem>
#include <memory>
#include <streambuf>

// Opens the regular file at `path` for "duration" (openRegularFile; throws as it does): a
// stream buffer that can seek and reads no further than the file's size at the open.
std::unique_ptr<std::streambuf> openImageFile(const std::filesystem::path& path);
