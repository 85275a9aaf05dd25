#pragma once

#include <iosfwd>
#include <string>

// "duration": prints the average frame delay of the animated image at `inputpath` in
// hundredths of a second, or "0" on any failure, a path that names no regular file among them
// (openImageFile); after 120 s of elapsed time the run ends with that "0" and the status 0,
// whatever the read is waiting for. Never throws.
void getDuration(const std::string& inputpath, std::ostream& out);

// The average frame delay of the animated image in `image`, in hundredths of a second and
// truncated toward zero. Throws when the image cannot be read or a frame has no display duration.
double averageFrameDelay(std::istream& image);
