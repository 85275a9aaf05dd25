#pragma once

#include <cstdint>
#include <optional>

#include "tool/image/byte_stream.h"
#include "tool/image/frame.h"

// The frames of a WebP, read chunk by chunk inside its RIFF container, from just after the
// twelve-byte file header. In an animated file (VP8X with the animation flag) each ANMF chunk
// is a frame with its duration in milliseconds; a still WebP is one frame without a display
// duration. Chunk data is passed over by its length, and nothing past the RIFF size is read.
class WebpFrames {
 public:
  // `riffSize` is the RIFF header's size field: the bytes after it, "WEBP" included.
  explicit WebpFrames(uint64_t riffSize);

  // The next frame, or nothing at the end of the RIFF data or where it is cut off or damaged.
  std::optional<Frame> next(ByteStream& bytes);

 private:
  uint64_t left_;  // bytes of the RIFF data not yet walked
  bool started_ =
      false;  // the first chunk, which tells a still file from an animated one, is behind
  bool animated_ = false;
};
