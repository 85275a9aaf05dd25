#include "tool/video/video_path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(VideoPath, SequenceFileNamesAreThoseOfFFmpegAndOpenCV) {
  struct Case {
    const char* path;
    int index;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"clip.mp4", 1, {}},
      {"frame%d.png", 7, {"frame7.png"}},
      {"frame%03d.png", 7, {"frame007.png"}},
      // FFmpeg pads with zeros whatever the width says; printf, which OpenCV uses, with blanks.
      {"frame%3d.png", 7, {"frame007.png", "frame  7.png"}},
      {"frame%u.png", 7, {"frame7.png"}},     // OpenCV's only
      {"100%%/f%d.png", 2, {"100%/f2.png"}},  // FFmpeg's only: OpenCV refuses two '%'
      {"%d-%d.png", 1, {}},                   // one number only
      {"frame%s.png", 1, {}},
      {"100% done.mp4", 1, {}},
      {"frame%", 1, {}},
      {"frame%4", 1, {}},
      {"frame%00u.png", 1, {}},                 // OpenCV's zero, then a width of 1 to 9
      {"frame%12d", 5, {"frame000000000005"}},  // wider than OpenCV's one digit
  };
  for (const Case& c : cases)
    EXPECT_EQ(sequenceFileNames(c.path, c.index), c.names) << c.path << " " << c.index;
}

TEST(VideoPath, PathEndsWhereItsTextEnds) {
  // A path that ends in '%', or in its width, read from a longer text: the conversion that
  // follows in the text is no part of the path.
  const std::string_view text = "frame%03d.png";
  for (size_t length : {6u, 7u, 8u})
    EXPECT_EQ(sequenceFileNames(text.substr(0, length), 1), std::vector<std::string>{})
        << text.substr(0, length);
}

}  // namespace
