#pragma once

#include <iosfwd>
#include <string>

#include "command_line.h"
#include "video_module.h"

// "fps" and "countframe": prints the video's frame rate or frame count as one whole number.
// Every failure takes the tool's error exit (an exception).
void getVideoInfo(const CommandLine& commandLine, std::ostream& out);

// The printed text of a property value: the frame rate rounded half to even, the frame count
// truncated toward zero. Throws std::domain_error for a value that is not finite.
std::string videoPropertyText(AmbreluxVideoProperty property, double value);
