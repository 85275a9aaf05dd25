#pragma once

#include <iosfwd>
#include <string>

// "fps" and "countframe" (`opt`): prints the frame rate or frame count of the video at
// `inputpath` as one whole number. Every failure takes the tool's error exit (an exception);
// after videoElapsedSeconds (library_call.h), the run ends with its own line and the status 1,
// whatever it is waiting for.
void getVideoInfo(const std::string& inputpath, const std::string& opt, std::ostream& out);
