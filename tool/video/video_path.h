#pragma once

#include <string>
#include <string_view>
#include <vector>

// Makes sure, before the video libraries see `inputpath`, that every file they could open for
// it is a regular file (on Windows, a file on disk), each opened as "duration" opens its image (openRegularFile):
// without waiting, never into a FIFO, a pipe, a console or another device, any of which could
// hold the libraries' own open or reads up for ever. A path that is an image-sequence pattern
// names its frames' files (sequenceFileNames); any other path names one file. Throws
// std::system_error or std::runtime_error, naming the file, when one cannot be opened or is
// not a regular file, and when the path is a glob pattern of FFmpeg's ("%*", "%?", "%[", "%{"),
// whose files only the glob would know. Where nothing is at a name, the libraries find nothing
// there either, and so it passes.
void checkVideoPath(const std::string& inputpath);

// The names under which OpenCV or FFmpeg read frame `index` of the image sequence that `path`
// names by one number pattern: FFmpeg's "%d", "%4d" (always zero-padded, "%%" a percent sign)
// and OpenCV's "%d", "%u", "%04d" (as printf pads them). Empty when neither takes `path` for
// a pattern; one name when both read the same file.
std::vector<std::string> sequenceFileNames(std::string_view path, int index);
