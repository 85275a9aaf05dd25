#include "base/whole_number.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace {

void requireFinite(double value) {
  if (!std::isfinite(value)) throw std::domain_error("the value is not a finite number");
}

}  // namespace

double roundHalfToEven(double value) {
  requireFinite(value);
  // Decided on the exact fraction, without std::round: MinGW's gives 1 for the largest double
  // below one half. value - trunc(value) is exact in binary floating point.
  const double whole = std::trunc(value);
  const double away = std::copysign(1.0, value);
  const double fraction = std::fabs(value - whole);
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) return whole + away;
  return whole;
}

double truncateTowardZero(double value) {
  requireFinite(value);
  return std::trunc(value);
}

std::string wholeNumberText(double whole) {
  if (whole == 0.0) return "0";  // also -0.0
  char text[400];                // the largest double has 309 digits
  const auto result = std::to_chars(text, text + sizeof text, whole, std::chars_format::fixed, 0);
  return std::string(text, result.ptr);
}
