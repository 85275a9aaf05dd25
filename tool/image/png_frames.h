#pragma once

#include <optional>

#include "tool/image/byte_stream.h"
#include "tool/image/frame.h"

// The frames of a PNG, read chunk by chunk from just after its eight-byte signature. With an
// acTL chunk before the image data (APNG) each fcTL chunk is a frame, lasting delay_num /
// delay_den seconds, the default image's fcTL whether it comes before acTL or after it; a
// default image without an fcTL is not part of the animation. A PNG without acTL is one frame
// without a display duration. Chunk data other than fcTL's is passed over by its length, and
// CRCs are not checked.
class PngFrames {
 public:
  // The next frame, or nothing at IEND or where the file is cut off or damaged.
  std::optional<Frame> next(ByteStream& bytes);

 private:
  bool animated_ = false;              // acTL came before the image data
  bool imageData_ = false;             // the first IDAT is behind
  std::optional<Frame> defaultImage_;  // from an fcTL before acTL and the image data
};
