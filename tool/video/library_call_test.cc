#include "tool/video/library_call.h"

#include <gtest/gtest.h>

namespace {

TEST(LibraryCall, LibrarySettingsAreOpenCVsAndFFmpegsVariables) {
  struct Case {
    const char* name;
    bool ignoreCase;
    bool setting;
  };
  const Case cases[] = {
      {"OPENCV_FFMPEG_CAPTURE_OPTIONS", false, true},
      {"OPENCV_LOG_LEVEL", false, true},
      {"AV_LOG_FORCE_COLOR", false, true},
      {"opencv_ffmpeg_debug", true, true},
      {"opencv_ffmpeg_debug", false, false},
      {"OPENCV", false, false},
      {"PATH", true, false},
      {"XOPENCV_X", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isLibrarySetting(c.name, c.ignoreCase), c.setting) << c.name;
}

}  // namespace
