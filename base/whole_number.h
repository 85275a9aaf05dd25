#pragma once

#include <string>

// Conversions of a property value (a double) to the whole number the tool prints, and the
// printed text. The conversions throw std::domain_error for a value that is not finite.

// Nearest whole number, a tie going to the even one, computed on the double itself.
double roundHalfToEven(double value);

// Whole number toward zero, dropping the fraction.
double truncateTowardZero(double value);

// The exact decimal text of a whole, finite double: as many digits as it needs, a leading
// "-" only when negative, and "0" for both zeros.
std::string wholeNumberText(double whole);
