#include "tool/image/gif_frames.h"

namespace {

constexpr unsigned char imageSeparator = 0x2C;
constexpr unsigned char extensionIntroducer = 0x21;
constexpr unsigned char graphicControlLabel = 0xF9;
constexpr unsigned char graphicControlSize = 4;

// The size of the colour table that a packed field of the screen or image descriptor announces.
uint64_t colourTableSize(unsigned char packed) {
  return (packed & 0x80) ? 3u << ((packed & 0x07) + 1) : 0;
}

// Passes over a chain of data sub-blocks up to its zero-length terminator.
void skipSubBlocks(ByteStream& bytes) {
  for (;;) {
    const auto size = bytes.read(1);
    if (size.empty() || size[0] == 0) return;
    bytes.skip(size[0]);
  }
}

}  // namespace

std::optional<Frame> GifFrames::next(ByteStream& bytes) {
  if (!started_) {
    const auto screen = bytes.read(7);
    if (screen.empty()) return std::nullopt;
    bytes.skip(colourTableSize(screen[4]));
    started_ = true;
  }
  Frame frame;
  for (;;) {
    const auto introducer = bytes.read(1);
    if (introducer.empty()) return std::nullopt;
    if (introducer[0] == imageSeparator) {
      const auto descriptor = bytes.read(9);
      if (descriptor.empty()) return std::nullopt;
      bytes.skip(colourTableSize(descriptor[8]) + 1);  // and the LZW minimum code size
      skipSubBlocks(bytes);
      return frame;
    }
    if (introducer[0] != extensionIntroducer) return std::nullopt;  // the trailer, or damage
    const auto label = bytes.read(1);
    if (label.empty()) return std::nullopt;
    // The control block is the extension's first sub-block. One of another size is no control
    // block that this reader knows how to read and is passed over with the other sub-blocks; so
    // is an empty one, whose size 0 is also the extension's terminator.
    if (label[0] == graphicControlLabel) {
      const auto control = bytes.peek(1 + graphicControlSize);
      if (!control.empty() && control[0] == graphicControlSize) {
        frame.duration = 10.0 * static_cast<double>(littleEndian(control, 2, 2));
        bytes.skip(1 + graphicControlSize);
      }
    }
    skipSubBlocks(bytes);
  }
}
