#include "tool/image/webp_frames.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr uint64_t chunkHeaderSize = 8;
constexpr uint64_t extendedHeaderSize = 10;
constexpr uint64_t frameHeaderSize = 16;
constexpr unsigned char animationFlag = 0x02;

bool isType(std::span<const unsigned char> header, std::string_view type) {
  return std::string_view(reinterpret_cast<const char*>(header.data()), 4) == type;
}

}  // namespace

WebpFrames::WebpFrames(uint64_t riffSize) : left_(riffSize < 4 ? 0 : riffSize - 4) {}

std::optional<Frame> WebpFrames::next(ByteStream& bytes) {
  if (started_ && !animated_) return std::nullopt;  // the one frame of a still WebP is behind
  for (;;) {
    if (left_ < chunkHeaderSize) return std::nullopt;
    const auto header = bytes.read(chunkHeaderSize);
    if (header.empty()) return std::nullopt;
    const uint64_t size = littleEndian(header, 4, 4);
    left_ -= chunkHeaderSize;
    if (size > left_) return std::nullopt;
    const uint64_t padded = std::min(size + (size & 1), left_);
    left_ -= padded;
    if (!started_) {
      started_ = true;
      if (isType(header, "VP8X")) {
        if (size < extendedHeaderSize) return std::nullopt;
        const auto extended = bytes.read(extendedHeaderSize);
        if (extended.empty()) return std::nullopt;
        bytes.skip(padded - extendedHeaderSize);
        animated_ = (extended[0] & animationFlag) != 0;
        if (!animated_) return Frame{};
        continue;
      }
      if (isType(header, "VP8 ") || isType(header, "VP8L")) return Frame{};
      return std::nullopt;  // no WebP image data
    }
    if (isType(header, "ANMF")) {
      if (size < frameHeaderSize) return std::nullopt;
      const auto frame = bytes.read(frameHeaderSize);
      if (frame.empty()) return std::nullopt;
      bytes.skip(padded - frameHeaderSize);
      return Frame{static_cast<double>(littleEndian(frame, 12, 3))};
    }
    bytes.skip(padded);
  }
}
