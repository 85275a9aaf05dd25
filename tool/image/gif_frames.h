#pragma once

#include <optional>

#include "tool/image/byte_stream.h"
#include "tool/image/frame.h"

// The frames of a GIF (87a or 89a), read from just after its six-byte signature. Each image
// descriptor is a frame; its display duration is the delay of the Graphic Control Extension
// that stands between the previous image and it. Only block lengths are read, no pixel data.
class GifFrames {
 public:
  // The next frame, or nothing at the trailer or where the file is cut off or damaged.
  std::optional<Frame> next(ByteStream& bytes);

 private:
  bool started_ = false;  // the logical screen descriptor and global colour table are behind
};
