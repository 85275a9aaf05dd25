#pragma once

// Byte builders for the image reader's tests: the structure that the reader walks, with
// placeholder pixel data, so that each test controls every header field.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

using namespace std::string_literals;

inline std::string littleEndian(uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

inline std::string bigEndian(uint64_t value, int width) {
  std::string bytes;
  for (int i = width; i-- > 0;) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

// GIF: a 2x2 screen with a global colour table of two colours.
inline std::string gifHeader(std::string_view version = "GIF89a") {
  return std::string(version) + "\x02\x00\x02\x00\x80\x00\x00"s + "\x00\x00\x00\xFF\xFF\xFF"s;
}

// A Graphic Control Extension with `delay` in hundredths of a second.
inline std::string gifControl(uint16_t delay) {
  return "\x21\xF9\x04\x00"s + littleEndian(delay, 2) + "\x00\x00"s;
}

// A Graphic Control Extension without its control block: its size 0 is also its terminator.
inline const std::string gifEmptyControl = "\x21\xF9\x00"s;

// An image of 2x2 pixels, with a local colour table of four colours when asked, and its LZW
// data in sub-blocks of the given sizes.
inline std::string gifImage(bool localTable = false, std::vector<int> blocks = {4}) {
  std::string image = "\x2C\x00\x00\x00\x00\x02\x00\x02\x00"s;
  image += localTable ? "\x81"s + std::string(12, '\x7F') : "\x00"s;
  image += '\x02';
  for (int size : blocks)
    image += static_cast<char>(size) + std::string(static_cast<size_t>(size), '\x44');
  return image + '\0';
}

inline std::string gifComment(std::string_view text) {
  return "\x21\xFE"s + static_cast<char>(text.size()) + std::string(text) + '\0';
}

// A GIF with one frame for each delay, each with a control block unless the delay is missing.
inline std::string gif(const std::vector<std::optional<uint16_t>>& delays) {
  std::string file = gifHeader();
  for (const auto& delay : delays) file += (delay ? gifControl(*delay) : "") + gifImage();
  return file + ';';
}

// PNG: chunks with a placeholder CRC, which the reader does not check.
inline const std::string pngSignature = "\x89PNG\r\n\x1A\n"s;

inline std::string pngChunk(std::string_view type, std::string_view data) {
  return bigEndian(data.size(), 4) + std::string(type) + std::string(data) + "CRC!";
}

inline std::string pngHeader() {
  return pngSignature +
         pngChunk("IHDR", bigEndian(2, 4) + bigEndian(2, 4) + "\x08\x02\x00\x00\x00"s);
}

inline std::string actl(uint32_t frames) {
  return pngChunk("acTL", bigEndian(frames, 4) + bigEndian(0, 4));
}

inline std::string fctl(uint32_t sequence, uint16_t numerator, uint16_t denominator) {
  return pngChunk("fcTL", bigEndian(sequence, 4) + bigEndian(2, 4) + bigEndian(2, 4) +
                              bigEndian(0, 8) + bigEndian(numerator, 2) +
                              bigEndian(denominator, 2) + "\x00\x00"s);
}

inline const std::string pngEnd = pngChunk("IEND", "");

// WebP: a RIFF container around `chunks`.
inline std::string riff(std::string_view chunks) {
  return "RIFF" + littleEndian(4 + chunks.size(), 4) + "WEBP" + std::string(chunks);
}

inline std::string webpChunk(std::string_view type, std::string_view data) {
  std::string chunk = std::string(type) + littleEndian(data.size(), 4) + std::string(data);
  return data.size() % 2 ? chunk + '\0' : chunk;
}

inline std::string vp8x(uint8_t flags) {
  return webpChunk("VP8X", static_cast<char>(flags) + std::string(3, '\0') + littleEndian(1, 3) +
                               littleEndian(1, 3));
}

// An ANMF chunk lasting `duration` ms, its image data `payload` bytes long.
inline std::string anmf(uint32_t duration, size_t payload = 10) {
  return webpChunk("ANMF", std::string(6, '\0') + littleEndian(1, 3) + littleEndian(1, 3) +
                               littleEndian(duration, 3) + '\0' +
                               webpChunk("VP8 ", std::string(payload, '\x55')));
}

// An animated WebP with one frame for each duration.
inline std::string animatedWebp(const std::vector<uint32_t>& durations) {
  std::string chunks = vp8x(0x02) + webpChunk("ANIM", std::string(6, '\0'));
  for (uint32_t duration : durations) chunks += anmf(duration);
  return riff(chunks);
}

}  // namespace fixtures
