#include "tool/image/duration.h"

#include <chrono>
#include <cmath>
#include <istream>
#include <ostream>
#include <stdexcept>

#include "base/run_bound.h"
#include "base/utf8.h"
#include "base/whole_number.h"
#include "tool/image/image_file.h"
#include "tool/image/image_reader.h"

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

namespace {

// An animated image may be a few hundred MB (a long WebP or APNG, a GIF of many frames);
// read at a slow disk's few MB/s (a USB 2 stick, a busy network share), that is about a minute.
// Twice that, so that no real image meets it, still ends a read that would wait for ever (a
// share that does not answer, a file that the system first downloads).
constexpr int durationElapsedSeconds = 120;

}  // namespace

void getDuration(const std::string& inputpath, std::ostream& out) {
  // Past the bound the run ends as for any other failure: the line "0", status 0.
  const RunBound bound(std::chrono::seconds(durationElapsedSeconds), StandardStream::output, "0",
                       0);
  double result = 0;
  try {
    const auto file = openImageFile(pathFromUtf8(inputpath));
    std::istream image(file.get());
    result = averageFrameDelay(image);
  } catch (...) {
    result = 0;  // every failure prints "0"
  }
  // One line, the bound's or this one.
  disarmRunBound();
  out << wholeNumberText(result) << '\n';
}
