#include "base/whole_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

struct Case {
  double value;
  const char* line;
};

TEST(WholeNumber, FrameRateRoundsHalfToEven) {
  const Case cases[] = {
      {29.97, "30"},
      {25.0, "25"},
      {12.5, "12"},
      {13.5, "14"},
      {2.5, "2"},
      {23.976, "24"},
      {59.94, "60"},
      {0.49999999999999994, "0"},
      {-0.4, "0"},
      {-0.5, "0"},
      {-1.5, "-2"},
      {-2.5, "-2"},
      {0.5, "0"},
      {1.5, "2"},
      {4503599627370495.5, "4503599627370496"},
      {1e20, "100000000000000000000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wholeNumberText(roundHalfToEven(c.value)), c.line) << "value " << c.value;
}

TEST(WholeNumber, FrameCountTruncatesTowardZero) {
  const Case cases[] = {
      {250.0, "250"}, {250.9, "250"}, {-1.0, "-1"}, {-0.5, "0"},
      {-1.9, "-1"},   {0.0, "0"},     {-0.0, "0"},  {1e23, "99999999999999991611392"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wholeNumberText(truncateTowardZero(c.value)), c.line) << "value " << c.value;
}

TEST(WholeNumber, LargestDoublePrintsEveryDigit) {
  const std::string text = wholeNumberText(std::numeric_limits<double>::max());
  EXPECT_EQ(text.size(), 309u);
  EXPECT_EQ(text.substr(0, 6), "179769");
  EXPECT_EQ(wholeNumberText(-std::numeric_limits<double>::max()).size(), 310u);
}

TEST(WholeNumber, NonFiniteValuesCannotBeConverted) {
  for (double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(roundHalfToEven(value), std::domain_error);
    EXPECT_THROW(truncateTowardZero(value), std::domain_error);
  }
}

}  // namespace
