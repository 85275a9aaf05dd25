/*
 * Ends either video operation with an exception, before any output.
 */
#include "video_info.h"

#include <stdexcept>

void getVideoInfo(const CommandLine&, std::ostream&) {
  throw std::runtime_error("video properties are not built yet");
}
