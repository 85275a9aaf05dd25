#include "tool/image/duration.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "tool/image/image_fixtures.h"

namespace {

using namespace fixtures;

double delayOf(const std::string& bytes) {
  std::istringstream image(bytes);
  return averageFrameDelay(image);
}

std::string line(const std::string& bytes) {
  std::istringstream image(bytes);
  return std::to_string(static_cast<long long>(averageFrameDelay(image)));
}

std::vector<std::optional<uint16_t>> repeat(int count, uint16_t delay) {
  return std::vector<std::optional<uint16_t>>(static_cast<size_t>(count), delay);
}

TEST(AverageFrameDelay, WorkedValuesFollowTheOrderOfTheArithmetic) {
  struct Row {
    std::vector<std::optional<uint16_t>> delays;  // in hundredths
    const char* line;
  };
  const Row rows[] = {
      {repeat(10, 10), "10"}, {{29}, "28"},  {repeat(3, 7), "6"},  {{57}, "56"},
      {{10, 5}, "7"},         {{3, 4}, "3"}, {repeat(25, 4), "4"}, {repeat(3, 0), "0"},
  };
  for (const Row& row : rows) EXPECT_EQ(line(gif(row.delays)), row.line) << row.line;
}

TEST(AverageFrameDelay, EveryFormatsDurations) {
  EXPECT_EQ(delayOf(pngHeader() + actl(3) + fctl(0, 1, 3) + pngChunk("IDAT", "x") + fctl(1, 1, 3) +
                    pngChunk("fdAT", "y") + fctl(2, 1, 3) + pngChunk("fdAT", "z") + pngEnd),
            33);  // fractional durations added in frame order
  EXPECT_EQ(delayOf(animatedWebp({100, 50})), 7);
  EXPECT_EQ(delayOf(gif({65535, 65535})), 65535);
  const std::string cut = gif({20, 40, 90});
  EXPECT_EQ(delayOf(cut.substr(0, cut.size() - 12)), 30);  // the cut ends the frames
}

TEST(AverageFrameDelay, FailsUnlessEveryFrameHasADuration) {
  const std::string cases[] = {
      gif({std::nullopt}),
      gif({10, std::nullopt, 10}),
      pngHeader() + pngChunk("IDAT", "x") + pngEnd,
      riff(webpChunk("VP8L", "ll")),
      gifHeader() + gifControl(10) + ";",  // no frame at all
      "not an image at all",
  };
  for (const std::string& bytes : cases) EXPECT_THROW(delayOf(bytes), std::exception);
}

// A stream whose reads fail after its first bytes, as a failing disk does.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::string bytes) : bytes_(std::move(bytes)) {
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
  }

 protected:
  int_type underflow() override { throw std::ios_base::failure("read error"); }

 private:
  std::string bytes_;
};

TEST(AverageFrameDelay, AReadErrorIsNoEndOfTheFrames) {
  const std::string file = gif({10, 20, 30});
  FailingBuffer buffer(file.substr(0, file.size() - 12));
  std::istream image(&buffer);
  EXPECT_THROW(averageFrameDelay(image), std::runtime_error);
}

}  // namespace
