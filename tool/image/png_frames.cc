#include "tool/image/png_frames.h"

#include <string_view>

namespace {

constexpr uint64_t crcSize = 4;
constexpr uint64_t frameControlSize = 26;
constexpr uint64_t largestChunk = 0x7FFFFFFF;

bool isType(std::span<const unsigned char> header, std::string_view type) {
  return std::string_view(reinterpret_cast<const char*>(header.data()) + 4, 4) == type;
}

// fcTL's delay as milliseconds; a denominator of 0 means hundredths of a second.
double frameDelay(std::span<const unsigned char> control) {
  const uint64_t numerator = bigEndian(control, 20, 2);
  const uint64_t denominator = bigEndian(control, 22, 2);
  return static_cast<double>(numerator * 1000) /
         static_cast<double>(denominator == 0 ? 100 : denominator);
}

}  // namespace

std::optional<Frame> PngFrames::next(ByteStream& bytes) {
  if (imageData_ && !animated_) return std::nullopt;  // the one frame of a still PNG is behind
  for (;;) {
    const auto header = bytes.read(8);
    if (header.empty()) return std::nullopt;
    const uint64_t length = bigEndian(header, 0, 4);
    if (length > largestChunk || isType(header, "IEND")) return std::nullopt;
    if (isType(header, "fcTL")) {
      if (length != frameControlSize) return std::nullopt;
      const auto control = bytes.read(frameControlSize);
      if (control.empty()) return std::nullopt;
      bytes.skip(crcSize);
      const Frame frame{frameDelay(control)};
      if (animated_) return frame;
      defaultImage_ = frame;  // the default image's frame, once acTL comes before the image data
      continue;
    }
    bytes.skip(length + crcSize);
    if (isType(header, "IDAT") && !imageData_) {
      imageData_ = true;
      if (!animated_) return Frame{};
    } else if (isType(header, "acTL") && !imageData_ && !animated_) {
      animated_ = true;
      if (defaultImage_) return defaultImage_;
    }
  }
}
