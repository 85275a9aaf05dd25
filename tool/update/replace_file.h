#pragma once

#include <filesystem>
#include <string_view>

// Replaces the file `path` with one that holds `content`, in one step: the content goes to a
// new file in the same folder, which takes the old file's place only once it is complete and
// flushed. A reader finds the old file or the new one, never a part; a failure leaves `path`
// as it was and no new file behind. Like writing in place, it fails when `path` exists but
// cannot be opened for writing, and when its folder is missing (no folder is made). Where the
// folder takes no new file but an existing `path` may be written, it is written in place.
// Throws std::system_error.
void replaceFile(const std::filesystem::path& path, std::string_view content);
