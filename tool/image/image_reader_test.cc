#include "tool/image/image_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tool/image/image_fixtures.h"

namespace {

using namespace fixtures;
using Durations = std::vector<std::optional<double>>;
constexpr auto none = std::nullopt;

std::optional<double> durationOf(const ImageReader& reader) {
  try {
    return reader.frameDuration();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// Every frame's duration, stepping forward the way "duration" does.
Durations walk(const std::string& bytes, size_t capacity) {
  std::istringstream image(bytes);
  ImageReader reader(image, capacity);
  Durations durations;
  for (uint64_t n = 0; reader.position(n) == ImageReader::Position::onFrame; ++n) {
    EXPECT_EQ(reader.currentFrame(), n);
    durations.push_back(durationOf(reader));
  }
  return durations;
}

struct Case {
  const char* name;
  std::string bytes;
  Durations durations;
};

// Each case is walked with a buffer smaller than its chunks, one in between and the usual one,
// so that refills and seeks fall on every kind of boundary.
void expectFrames(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    for (size_t capacity : {size_t{32}, size_t{100}, ByteStream::defaultCapacity})
      EXPECT_EQ(walk(c.bytes, capacity), c.durations) << c.name << ", buffer of " << capacity;
}

TEST(ImageReader, GifFramesAndTheirControlBlocks) {
  const std::string twoFrames = gif({29, 5});
  const std::string cutInThirdImage = gif({1, 2, 3});
  expectFrames({
      {"89a", twoFrames, {290, 50}},
      {"87a without control blocks",
       gifHeader("GIF87a") + gifImage() + gifImage() + ";",
       {none, none}},
      {"a later frame without a control block", gif({10, none, 10}), {100, none, 100}},
      {"the control block nearest the image counts",
       gifHeader() + gifControl(7) + gifComment("x") + gifControl(9) + gifImage() + ";",
       {90}},
      {"a control block serves one image only",
       gifHeader() + gifControl(7) + gifImage() + gifImage() + ";",
       {70, none}},
      {"a control block of another size is not read",
       gifHeader() + "\x21\xF9\x03\x00\x07\x00\x00"s + gifImage() + ";",
       {none}},
      {"an empty control block is no delay",
       gifHeader() + gifControl(10) + gifImage() + gifEmptyControl + gifImage() + ";",
       {100, none}},
      {"an empty control block before a full one",
       gifHeader() + gifEmptyControl + gifControl(5) + gifImage() + ";",
       {50}},
      {"local colour tables, extensions and long image data",
       gifHeader() + "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"s + gifComment("made by hand") +
           gifControl(4) + gifImage(true, {255, 255, 17}) + gifControl(6) + gifImage(true) + ";",
       {40, 60}},
      {"delays of zero and the largest", gif({0, 65535}), {0, 655350}},
      {"no image", gifHeader() + gifControl(5) + ";", {}},
      {"no trailer", gif({3}).substr(0, gif({3}).size() - 1), {30}},
      {"bytes after the trailer", gif({3}) + gifImage(), {30}},
      {"an unknown block ends the frames",
       gifHeader() + gifImage() + "\x99"s + gifImage() + ";",
       {none}},
      {"cut in the third image's data",
       cutInThirdImage.substr(0, cutInThirdImage.size() - 4),
       {10, 20, 30}},
      {"cut in the third image descriptor",
       cutInThirdImage.substr(0, cutInThirdImage.size() - 12),
       {10, 20}},
      {"cut in a control block", twoFrames.substr(0, gifHeader().size() + 5), {}},
      {"cut in the screen descriptor", gifHeader().substr(0, 12), {}},
  });
}

TEST(ImageReader, PngFramesAreTheFrameControlChunks) {
  const std::string idat = pngChunk("IDAT", std::string(300, 'x'));
  const std::string fdat = pngChunk("fdAT", std::string(200, 'y'));
  const std::string animation =
      pngHeader() + actl(2) + fctl(0, 1, 10) + idat + fctl(1, 29, 100) + fdat + pngEnd;
  expectFrames({
      {"a still PNG", pngHeader() + idat + idat + pngEnd, {none}},
      {"the default image is the first frame", animation, {100, 290}},
      {"a default image outside the animation is no frame",
       pngHeader() + actl(2) + idat + fctl(0, 3, 100) + fdat + fctl(1, 4, 100) + fdat + pngEnd,
       {30, 40}},
      {"delay_den 0 means hundredths", pngHeader() + actl(1) + fctl(0, 7, 0) + idat + pngEnd, {70}},
      {"fractions of a millisecond",
       pngHeader() + actl(1) + fctl(0, 1, 3) + idat + pngEnd,
       {1000.0 / 3}},
      {"the longest delay", pngHeader() + actl(1) + fctl(0, 65535, 1) + idat + pngEnd, {65535000}},
      {"acTL after the image data is no animation",
       pngHeader() + idat + actl(1) + fctl(0, 1, 10) + fdat + pngEnd,
       {none}},
      {"fcTL without acTL", pngHeader() + fctl(0, 1, 10) + idat + pngEnd, {none}},
      {"the default image's fcTL before acTL",
       pngHeader() + fctl(0, 1, 10) + actl(2) + idat + fctl(1, 29, 100) + fdat + pngEnd,
       {100, 290}},
      {"the default image's fcTL before an acTL that comes too late",
       pngHeader() + fctl(0, 1, 10) + idat + actl(2) + fctl(1, 29, 100) + fdat + pngEnd,
       {none}},
      {"an animation without frames", pngHeader() + actl(0) + idat + pngEnd, {}},
      {"a large chunk between frames",
       pngHeader() + actl(2) + fctl(0, 1, 10) + pngChunk("IDAT", std::string(200000, 'z')) +
           fctl(1, 2, 10) + fdat + pngEnd,
       {100, 200}},
      {"an fcTL of another length ends the frames",
       pngHeader() + actl(2) + fctl(0, 1, 10) + idat + pngChunk("fcTL", std::string(25, '\0')) +
           fdat + pngEnd,
       {100}},
      {"a chunk length above 2^31-1 ends the frames",
       pngHeader() + actl(2) + fctl(0, 1, 10) + "\x80\x00\x00\x00IDAT"s + fctl(1, 2, 10) + pngEnd,
       {100}},
      {"chunks after IEND do not count", animation + fctl(2, 5, 10) + fdat + pngEnd, {100, 290}},
      {"cut after an fcTL and acTL", pngHeader() + fctl(0, 1, 10) + actl(2), {100}},
      {"cut in the second fcTL",
       animation.substr(0, animation.find("fcTL", animation.find("IDAT")) + 20),
       {100}},
      {"cut before any image data", pngHeader().substr(0, 20), {}},
  });
}

TEST(ImageReader, WebpFramesAreTheAnimationFrames) {
  const std::string animation = animatedWebp({40, 0, 16777215});
  const std::string twoFrames = vp8x(0x02) + anmf(70, 7) + anmf(30, 3000);
  // An ANMF of an odd size: its frame data ends in an odd-sized chunk that is not padded.
  const std::string oddFrame = webpChunk(
      "ANMF", anmf(70).substr(8, 16) + "VP8 " + littleEndian(7, 4) + std::string(7, '\x55'));
  expectFrames({
      {"a lossy still", riff(webpChunk("VP8 ", std::string(30, 'a'))), {none}},
      {"a lossless still", riff(webpChunk("VP8L", std::string(31, 'b'))), {none}},
      {"an extended still",
       riff(vp8x(0x10) + webpChunk("ALPH", "aa") + webpChunk("VP8 ", "cc")),
       {none}},
      {"an animation", animation, {40, 0, 16777215}},
      {"odd chunk sizes and a large frame", riff(twoFrames), {70, 30}},
      {"odd-sized chunks before and inside the frames",
       riff(vp8x(0x02) + webpChunk("ICCP", "abc") + oddFrame + webpChunk("XMP ", "x") + anmf(30)),
       {70, 30}},
      {"frames past the RIFF size do not count", riff(vp8x(0x02) + anmf(70)) + anmf(30), {70}},
      {"a chunk larger than the RIFF data ends the frames",
       riff(vp8x(0x02) + anmf(70) + "ANMF" + littleEndian(5000, 4) + std::string(20, '\0')),
       {70}},
      {"an ANMF too short for its header ends the frames",
       riff(vp8x(0x02) + anmf(70) + webpChunk("ANMF", std::string(15, '\0')) + anmf(30)),
       {70}},
      {"an animation without frames",
       riff(vp8x(0x02) + webpChunk("ANIM", std::string(6, '\0'))),
       {}},
      {"no image data", riff(webpChunk("EXIF", "abcd")), {}},
      {"cut in the second frame's header",
       animation.substr(0, animation.find("ANMF", animation.find("ANMF") + 1) + 14),
       {40}},
      {"cut in the RIFF data", riff(twoFrames).substr(0, 200), {70, 30}},
  });
}

// Reads and peeks in turn: each step's bytes, or none where the data ends first.
TEST(ByteStream, ReadsAndPeeksAcrossRefills) {
  struct Step {
    enum { read, peek, skip } kind;
    size_t count;
    std::string bytes;
  };
  struct Walk {
    const char* name;
    size_t capacity;
    std::vector<Step> steps;
  };
  const std::string data = "0123456789abcdefghij";
  const Walk walks[] = {
      {"a whole buffer peeked after a one-byte read",
       8,
       {{Step::read, 1, "0"},
        {Step::peek, 8, "12345678"},
        {Step::read, 8, "12345678"},
        {Step::read, 1, "9"}}},
      {"peeks that refill twice",
       8,
       {{Step::read, 3, "012"},
        {Step::peek, 6, "345678"},
        {Step::read, 7, "3456789"},
        {Step::peek, 8, "abcdefgh"}}},
      {"a skip past the buffer, then a peek",
       8,
       {{Step::read, 1, "0"},
        {Step::skip, 10, ""},
        {Step::peek, 4, "bcde"},
        {Step::read, 2, "bc"}}},
      {"more than the buffer holds", 8, {{Step::read, 1, "0"}, {Step::peek, 9, ""}}},
      {"past the end",
       8,
       {{Step::skip, 17, ""}, {Step::peek, 4, ""}, {Step::read, 3, "hij"}, {Step::read, 1, ""}}},
  };
  for (const Walk& steps : walks) {
    std::istringstream in(data);
    ByteStream bytes(in, steps.capacity);
    for (const Step& step : steps.steps) {
      if (step.kind == Step::skip) {
        bytes.skip(step.count);
        continue;
      }
      const auto got = step.kind == Step::read ? bytes.read(step.count) : bytes.peek(step.count);
      EXPECT_EQ(std::string(got.begin(), got.end()), step.bytes) << steps.name;
    }
  }
}

TEST(ImageReader, OtherBytesAreNoImageItRecognises) {
  for (std::string bytes :
       {""s, "GIF89"s, "GIF88a\x02\x00\x02\x00\x00\x00\x00;"s, "\x89PNG\r\n\x1A\r1234"s,
        "RIFF\x10\x00\x00\x00WAVEfmt "s, "plain text, long enough"s}) {
    std::istringstream image(bytes);
    EXPECT_THROW(ImageReader{image}, std::runtime_error) << bytes;
  }
}

TEST(ImageReader, PositionsOnAnyFrameAndReportsTheEnd) {
  std::istringstream image(gif({1, 2, none, 4}));
  ImageReader reader(image, 32);
  ASSERT_EQ(reader.position(3), ImageReader::Position::onFrame);
  EXPECT_EQ(reader.currentFrame(), 3u);
  EXPECT_EQ(reader.frameDuration(), 40);
  ASSERT_EQ(reader.position(1), ImageReader::Position::onFrame);  // back: read again from the start
  EXPECT_EQ(reader.frameDuration(), 20);
  ASSERT_EQ(reader.position(1), ImageReader::Position::onFrame);
  EXPECT_EQ(reader.currentFrame(), 1u);
  ASSERT_EQ(reader.position(2), ImageReader::Position::onFrame);
  EXPECT_THROW(reader.frameDuration(), std::runtime_error);
  EXPECT_EQ(reader.position(4), ImageReader::Position::endOfFrames);
  EXPECT_THROW(reader.currentFrame(), std::logic_error);
  EXPECT_THROW(reader.frameDuration(), std::logic_error);
  EXPECT_EQ(reader.position(5), ImageReader::Position::endOfFrames);
  ASSERT_EQ(reader.position(0), ImageReader::Position::onFrame);
  EXPECT_EQ(reader.frameDuration(), 10);
}

TEST(ImageReader, ReadsNothingBeyondTheFramesAfterTheEnd) {
  // Bytes after the trailer that look like one more image stay outside the frames.
  std::istringstream image(gif({1}) + gifImage() + ";");
  ImageReader reader(image);
  ASSERT_EQ(reader.position(0), ImageReader::Position::onFrame);
  EXPECT_EQ(reader.position(1), ImageReader::Position::endOfFrames);
  EXPECT_EQ(reader.position(1), ImageReader::Position::endOfFrames);
  EXPECT_EQ(reader.position(2), ImageReader::Position::endOfFrames);
}

}  // namespace
