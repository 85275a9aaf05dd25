#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <variant>

#include "tool/image/byte_stream.h"
#include "tool/image/frame.h"
#include "tool/image/gif_frames.h"
#include "tool/image/png_frames.h"
#include "tool/image/webp_frames.h"

// A reader of animated-image metadata: GIF, PNG (and APNG) and WebP. It steps through an
// image's frames and reports each frame's display duration from the frame headers alone, never
// decoding pixels: stepping forward reads on from where the last step ended, so the whole image
// costs one pass over its bytes through a fixed buffer.
class ImageReader {
 public:
  enum class Position { onFrame, endOfFrames };

  // Opens the reader on `image`, which must outlive it. Throws std::runtime_error when the
  // bytes are no image that the reader recognises, or cannot be read.
  explicit ImageReader(std::istream& image, size_t capacity = ByteStream::defaultCapacity);

  // Makes frame `number` (from 0) the current frame, or answers endOfFrames when the image has
  // no such frame; a frame cut off or damaged ends the frames. Throws on a read error.
  Position position(uint64_t number);

  // The current frame's number. Throws std::logic_error when there is no current frame.
  uint64_t currentFrame() const;

  // The current frame's display duration in milliseconds. Throws std::runtime_error when the
  // image gives none for it, and std::logic_error when there is no current frame.
  double frameDuration() const;

 private:
  using Frames = std::variant<GifFrames, PngFrames, WebpFrames>;
  static Frames openFrames(ByteStream& bytes);

  ByteStream bytes_;
  Frames frames_;
  uint64_t walked_ = 0;           // frames read from the file since its start
  bool ended_ = false;            // the walk met the end of the frames: nothing after it counts
  std::optional<Frame> current_;  // the last of them, while it is the current frame
};
