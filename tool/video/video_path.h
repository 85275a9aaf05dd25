#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/regular_file.h"

// What the video libraries may read for `inputpath`: never a name that they open themselves
// but where the path is an image-sequence pattern (sequenceFileNames). Neither, where the tool
// declines: OpenCV then answers as for any file that it cannot open.
struct VideoInput {
  // The path's own file, opened once as "duration" opens its image (openRegularFile): without
  // waiting, never a FIFO, a pipe, a console or another device. The libraries read it and
  // nothing else, whatever the path's text says to FFmpeg; what a swap of the name does after
  // this open changes nothing.
  RegularFile file;
  uint64_t size = 0;  // the file's size at the open: the libraries read no further
  // Or the path is a pattern whose frames' files are each a regular file or missing: the
  // libraries open them by name, FFmpeg as openRegularFile does.
  bool sequence = false;
};

// Declined: a path that names nothing or something other than a regular file, one that cannot
// be opened, a pattern with a frame's file of that kind or after a protocol's name ("file:"),
// and a glob pattern of FFmpeg's ("%*", "%?", "%[", "%{"), whose files only the glob knows.
VideoInput openVideoInput(const std::string& inputpath);

// The names under which OpenCV or FFmpeg read frame `index` of the image sequence that `path`
// names by one number pattern: FFmpeg's "%d", "%4d" (always zero-padded, "%%" a percent sign)
// and OpenCV's "%d", "%u", "%04d" (as printf pads them). Empty when neither takes `path` for
// a pattern; one name when both read the same file.
std::vector<std::string> sequenceFileNames(std::string_view path, int index);
