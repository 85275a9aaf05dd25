#pragma once

#include <stddef.h>

// The C interface of the module "ambrelux-video", the only part of the tool that links OpenCV;
// the tool loads it when a video operation runs. No C++ exception crosses this interface.

extern "C" {

enum AmbreluxVideoProperty { AMBRELUX_VIDEO_FPS, AMBRELUX_VIDEO_FRAME_COUNT };

// Opens an OpenCV capture on `path` (the path text exactly as given), reads `property` with
// one get into *value and releases the capture: returns 1. When OpenCV fails, returns 0 and
// leaves one line of text, without a line end, in message[0, size).
int ambrelux_video_property(const char* path, int property, double* value, char* message,
                            size_t size);
}
