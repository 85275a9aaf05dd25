#pragma once

#include <iosfwd>

#include "command_line.h"

// "fps" and "countframe": prints the video's frame rate or frame count as one whole number.
// Every failure takes the tool's error exit (an exception).
void getVideoInfo(const CommandLine& commandLine, std::ostream& out);
