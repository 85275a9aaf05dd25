#include "tool/update/content_length.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

TEST(ContentLength, OneLengthAgreesAndTwoDoNot) {
  struct Case {
    std::vector<std::string_view> values;
    bool agree;
  };
  const Case cases[] = {
      {{}, true},
      {{"42"}, true},
      {{"42", "42"}, true},
      {{"42, 42", " 042 "}, true},
      {{"42", "43"}, false},
      {{"42, 43"}, false},
      {{"5", "500"}, false},
      {{"-1"}, false},
      {{""}, false},
      {{"42x"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(contentLengthsAgree(c.values), c.agree) << testing::PrintToString(c.values);
}

}  // namespace
