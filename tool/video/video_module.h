#pragma once

#include <stddef.h>
#include <stdint.h>

// The C interface of the module "ambrelux-video", the only part of the tool that links OpenCV;
// the tool loads it when a video operation runs. No C++ exception crosses this interface.

extern "C" {

enum AmbreluxVideoProperty { AMBRELUX_VIDEO_FPS, AMBRELUX_VIDEO_FRAME_COUNT };

// What the capture reads. `file` is the path's file that the tool opened (a descriptor; on
// Windows a HANDLE), `size` bytes long, which the module closes; or, with none (-1; a null
// HANDLE), the frames of the image-sequence pattern `path` where `sequence` is nonzero, or else
// nothing. The path text, exactly as given, is what OpenCV and FFmpeg's probe see of the name.
struct AmbreluxVideoInput {
  const char* path;
  intptr_t file;
  uint64_t size;
  int sequence;
};

// Opens an OpenCV capture on `input`, reads `property` with one get into *value and releases
// the capture: returns 1. When OpenCV fails, returns 0 and leaves one line of text, without a
// line end, in message[0, size).
int ambrelux_video_property(const AmbreluxVideoInput* input, int property, double* value,
                            char* message, size_t size);
}

// The module's name and its entry (base/module.h).
inline constexpr const char* videoModuleName = "ambrelux-video";
inline constexpr const char* videoModuleEntry = "ambrelux_video_property";
