#pragma once

#include <iosfwd>
#include <string>

#include "video_module.h"

// "fps" and "countframe" (`opt`): prints the frame rate or frame count of the video at
// `inputpath` as one whole number. Every failure takes the tool's error exit (an exception).
void getVideoInfo(const std::string& inputpath, const std::string& opt, std::ostream& out);

// The printed text of a property value: the frame rate rounded half to even, the frame count
// truncated toward zero. Throws std::domain_error for a value that is not finite.
std::string videoPropertyText(AmbreluxVideoProperty property, double value);
