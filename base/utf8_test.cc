#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Utf8, PathsKeepEveryCharacter) {
  for (const std::string& text : {""s, "plain.gif"s, "Ünïcödé 日本/😀.ini"s}) {
    const std::filesystem::path path = pathFromUtf8(text);
    EXPECT_TRUE(path.u8string() == std::u8string(text.begin(), text.end())) << text;
    EXPECT_EQ(utf8FromPath(path), text);
  }
}

#ifdef _WIN32
TEST(Utf8, WideTextConvertsBothWaysAndNothingIsLost) {
  const struct {
    std::wstring wide;
    std::string utf8;
  } cases[] = {
      {L"", ""},
      {L"Ambrelux.exe", "Ambrelux.exe"},
      {L"\u00dcn\u00efc\u00f6d\u00e9 \u65e5\u672c \U0001F600", "Ünïcödé 日本 😀"},
  };
  for (const auto& [wide, utf8] : cases) {
    EXPECT_EQ(utf8FromWide(wide), utf8);
    EXPECT_EQ(wideFromUtf8(utf8), wide);
  }
  // What is not valid text becomes the replacement character, and the rest stays.
  EXPECT_EQ(utf8FromWide(L"a\xd800z"), "a\xef\xbf\xbdz");
  EXPECT_EQ(wideFromUtf8("a\xffz"), L"a\xfffdz");
}
#endif

}  // namespace
