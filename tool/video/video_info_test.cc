/*
 * Pins the whole-number text that videoPropertyText makes of a property's double, and the values
 * it refuses with std::domain_error.
 */
#include "video_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

TEST(VideoInfo, FrameRateRoundsAndFrameCountTruncates) {
  struct Case {
    AmbreluxVideoProperty property;
    double value;
    const char* text;
  };
  // A frame rate halfway between two numbers goes to the even one: 13.5 gives 14, but 12.5 gives
  // 12, not 13. A negative value that comes to zero (-0.4, -0.5) has no minus sign.
  const Case cases[] = {
      {AMBRELUX_VIDEO_FPS, 13.5, "14"},         {AMBRELUX_VIDEO_FRAME_COUNT, 13.5, "13"},
      {AMBRELUX_VIDEO_FPS, 29.97, "30"},        {AMBRELUX_VIDEO_FRAME_COUNT, 250.9, "250"},
      {AMBRELUX_VIDEO_FPS, -0.4, "0"},          {AMBRELUX_VIDEO_FRAME_COUNT, -1.0, "-1"},
      {AMBRELUX_VIDEO_FPS, 12.5, "12"},         {AMBRELUX_VIDEO_FRAME_COUNT, -0.5, "0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(videoPropertyText(c.property, c.value), c.text)
        << "property " << c.property << ", value " << c.value;
}

TEST(VideoInfo, NonFiniteValuesAreFailures) {
  // Neither NaN nor an infinity has a whole number to print, whichever the property.
  for (AmbreluxVideoProperty property : {AMBRELUX_VIDEO_FPS, AMBRELUX_VIDEO_FRAME_COUNT})
    for (double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()})
      EXPECT_THROW(videoPropertyText(property, value), std::domain_error);
}

}  // namespace
