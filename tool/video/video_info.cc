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
  // The libraries read what the tool opened, and no setting of the caller's.
  VideoInput input = openVideoInput(commandLine.inputpath);
  clearLibrarySettings();
  const auto readProperty = reinterpret_cast<decltype(&ambrelux_video_property)>(
      moduleSymbol(videoModuleName, videoModuleEntry));
  // The dispatch runs this for "fps" and "countframe" only.
  const AmbreluxVideoProperty property =
      commandLine.opt == "fps" ? AMBRELUX_VIDEO_FPS : AMBRELUX_VIDEO_FRAME_COUNT;
  // The module takes the file, a descriptor or a HANDLE, and closes it.
  const AmbreluxVideoInput reads{commandLine.inputpath.c_str(), (intptr_t)input.file.release(),
                                 input.size, input.sequence};
  double value = 0;
  char message[1024] = "";
  boundVideoCall();
  bool read = false;
  {
    const QuietStreams quiet;
    read = readProperty(&reads, property, &value, message, sizeof message);
  }
  if (!read) throw std::runtime_error(message);
  out << videoPropertyText(property, value) << '\n';
}
