#pragma once

#include <iosfwd>
#include <string>

// "duration": prints the average frame delay of the animated image at `inputpath` in
// hundredths of a second, or "0" on any failure. Never throws.
void getDuration(const std::string& inputpath, std::ostream& out);
