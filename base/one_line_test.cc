#include "base/one_line.h"

#include <gtest/gtest.h>

namespace {

TEST(OneLine, ControlCharactersShowEscaped) {
  EXPECT_EQ(oneLine("cannot open C:\\new\\clip.mp4"), "cannot open C:\\new\\clip.mp4");
  EXPECT_EQ(oneLine("cannot open a\nb\r.gif"), "cannot open a\\x0ab\\x0d.gif");
  EXPECT_EQ(oneLine(std::string_view("\0\x1f\x7f\xc3\xa9", 5)), "\\x00\\x1f\\x7f\xc3\xa9");
  // C1 controls (U+0080, U+0085, U+009F) escaped; U+00A0 and a lone 0xC2 at the end kept.
  EXPECT_EQ(oneLine("a\xc2\x80"
                    "b\xc2\x85\xc2\x9f\xc2\xa0\xc2"),
            "a\\x80b\\x85\\x9f\xc2\xa0\xc2");
}

}  // namespace
