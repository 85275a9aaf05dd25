#include "video_info.h"

#include <ostream>
#include <stdexcept>

#include "library_call.h"
#include "module.h"
#include "video_path.h"
#include "whole_number.h"

std::string videoPropertyText(AmbreluxVideoProperty property, double value) {
  return wholeNumberText(property == AMBRELUX_VIDEO_FPS ? roundHalfToEven(value)
                                                        : truncateTowardZero(value));
}

void getVideoInfo(const CommandLine& commandLine, std::ostream& out) {
  // A path that could hold the libraries up takes the error exit before the module loads, and
  // the module reads no setting of the caller's.
  checkVideoPath(commandLine.inputpath);
  clearLibrarySettings();
  const auto readProperty = reinterpret_cast<decltype(&ambrelux_video_property)>(
      moduleSymbol(videoModuleName, videoModuleEntry));
  // The dispatch runs this for "fps" and "countframe" only.
  const AmbreluxVideoProperty property =
      commandLine.opt == "fps" ? AMBRELUX_VIDEO_FPS : AMBRELUX_VIDEO_FRAME_COUNT;
  double value = 0;
  char message[1024] = "";
  boundVideoCall();
  bool read = false;
  {
    const QuietStreams quiet;
    read = readProperty(commandLine.inputpath.c_str(), property, &value, message, sizeof message);
  }
  if (!read) throw std::runtime_error(message);
  out << videoPropertyText(property, value) << '\n';
}
