#include "duration.h"

#include <cmath>
#include <istream>
#include <ostream>
#include <stdexcept>

#include "base/utf8.h"
#include "base/whole_number.h"
#include "image_file.h"
#include "image_reader.h"

double averageFrameDelay(std::istream& image) {
  ImageReader reader(image);
  if (reader.position(0) == ImageReader::Position::endOfFrames)
    throw std::runtime_error("the image has no frame");
  uint64_t frames = 0;
  double duration = 0;
  do {
    frames += 1;
    duration += reader.frameDuration();
  } while (reader.position(reader.currentFrame() + 1) == ImageReader::Position::onFrame);
  // In this order, each step rounded to a double: the printed line depends on it.
  const double seconds = duration / 1000.0;
  const double average = seconds / static_cast<double>(frames);
  const double hundredths = average * 100;
  return std::trunc(hundredths);
}

void getDuration(const std::string& inputpath, std::ostream& out) {
  double result = 0;
  try {
    const auto file = openImageFile(pathFromUtf8(inputpath));
    std::istream image(file.get());
    result = averageFrameDelay(image);
  } catch (...) {
    result = 0;  // every failure prints "0"
  }
  out << wholeNumberText(result) << '\n';
}
