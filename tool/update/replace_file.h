#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

// Receives the next piece of a file's new content, in order.
using ContentSink = std::function<void(std::string_view piece)>;

// Replaces the file `path` with the content that `produce` hands, piece by piece, to the sink
// it is given, in one step: the pieces go to a new file in the same folder as they come, and
// that file takes the old file's place only once `produce` has returned and it is complete and
// flushed. A reader finds the old file or the new one, never a part. When `produce` or the
// replacement fails, `path` stays as it was and the new file goes; when the run ends midway,
// however it ends, the new file is unnamed and goes with it, or else has a name (new_file.h)
// that the next replacement of `path` removes once no live run holds it. Nothing in the folder
// is touched before the first piece.
//
// The new file takes the old one's owner and group where the system permits, and the
// permission bits of a regular file; the old file must open for writing, as it would have to if
// it were written in place, and its folder must exist (no folder is made). Where the folder
// takes no new file but an existing `path` may be written, the content is kept and written in
// place once whole; so is it on Windows where another process holds `path` open without
// letting it be replaced and does not let go within a moment. Throws std::system_error, and
// passes on what `produce` throws.
void replaceFile(const std::filesystem::path& path,
                 const std::function<void(const ContentSink&)>& produce);

// The same with the whole content at once.
inline void replaceFile(const std::filesystem::path& path, std::string_view content) {
  replaceFile(path, [content](const ContentSink& write) { write(content); });
}
