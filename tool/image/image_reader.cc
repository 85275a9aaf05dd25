#include "tool/image/image_reader.h"

#include <stdexcept>
#include <string_view>

namespace {

bool startsWith(std::span<const unsigned char> bytes, std::string_view prefix) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), prefix.size()) == prefix;
}

}  // namespace

ImageReader::ImageReader(std::istream& image, size_t capacity)
    : bytes_(image, capacity), frames_(openFrames(bytes_)) {}

ImageReader::Frames ImageReader::openFrames(ByteStream& bytes) {
  // Twelve bytes tell the formats apart; no file shorter than that holds a frame.
  const auto header = bytes.peek(12);
  if (!header.empty()) {
    if (startsWith(header, "GIF87a") || startsWith(header, "GIF89a")) {
      bytes.skip(6);
      return GifFrames();
    }
    if (startsWith(header, "\x89PNG\r\n\x1A\n")) {
      bytes.skip(8);
      return PngFrames();
    }
    if (startsWith(header, "RIFF") && startsWith(header.subspan(8), "WEBP")) {
      bytes.skip(12);
      return WebpFrames(littleEndian(header, 4, 4));
    }
  }
  throw std::runtime_error("not an image that the reader recognises");
}

ImageReader::Position ImageReader::position(uint64_t number) {
  if (current_ && number + 1 == walked_) return Position::onFrame;
  if (number < walked_) {
    bytes_.rewind();
    frames_ = openFrames(bytes_);
    walked_ = 0;
    ended_ = false;
  }
  while (walked_ <= number) {
    current_ = ended_ ? std::nullopt
                      : std::visit([this](auto& frames) { return frames.next(bytes_); }, frames_);
    if (!current_) {
      ended_ = true;
      return Position::endOfFrames;
    }
    ++walked_;
  }
  return Position::onFrame;
}

uint64_t ImageReader::currentFrame() const {
  if (!current_) throw std::logic_error("no current frame");
  return walked_ - 1;
}

double ImageReader::frameDuration() const {
  if (!current_) throw std::logic_error("no current frame");
  if (!current_->duration) throw std::runtime_error("the frame has no display duration");
  return *current_->duration;
}
