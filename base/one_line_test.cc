#include "base/one_line.h"

#include <gtest/gtest.h>

namespace {

TEST(OneLine, ControlCharactersShowEscaped) {
  EXPECT_EQ(oneLine("cannot open C:\\new\\clip.mp4"), "cannot open C:\\new\\clip.mp4");
  EXPECT_EQ(oneLine("cannot open a\nb\r.gif"), "cannot open a\\x0ab\\x0d.gif");
  EXPECT_EQ(oneLine(std::string_view("\0\x1f\x7f\xc3\xa9", 5)), "\\x00\\x1f\\x7f\xc3\xa9");
}

}  // namespace
