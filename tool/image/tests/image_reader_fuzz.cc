// libFuzzer target: the image reader on any bytes. Besides what the sanitizers catch, the frames
// must not depend on the buffer's size, and positioning back must find the first frame again.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tool/image/duration.h"
#include "tool/image/image_reader.h"

namespace {

using Durations = std::vector<std::optional<double>>;

std::optional<double> durationOf(const ImageReader& reader) {
  try {
    return reader.frameDuration();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// Every frame's duration, or nothing when the bytes are no image.
std::optional<Durations> walk(const std::string& bytes, size_t capacity) {
  std::istringstream image(bytes);
  std::optional<ImageReader> reader;
  try {
    reader.emplace(image, capacity);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  Durations durations;
  for (uint64_t n = 0; reader->position(n) == ImageReader::Position::onFrame; ++n)
    durations.push_back(durationOf(*reader));
  if (!durations.empty() && (reader->position(0) != ImageReader::Position::onFrame ||
                             durationOf(*reader) != durations[0]))
    __builtin_trap();
  return durations;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (walk(bytes, 32) != walk(bytes, ByteStream::defaultCapacity)) __builtin_trap();
  std::istringstream image(bytes);
  try {
    averageFrameDelay(image);
  } catch (const std::exception&) {
  }
  return 0;
}
