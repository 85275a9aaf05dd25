#include "tool/video/video_info.h"

#include <chrono>
#include <ostream>
#include <stdexcept>

#include "base/module.h"
#include "base/run_bound.h"
#include "base/whole_number.h"
#include "tool/video/library_call.h"
#include "tool/video/video_module.h"
#include "tool/video/video_path.h"

namespace {

// The frame rate rounded half to even, the frame count truncated toward zero. Throws
// std::domain_error for a value that is not finite.
std::string propertyText(AmbreluxVideoProperty property, double value) {
  return wholeNumberText(property == AMBRELUX_VIDEO_FPS ? roundHalfToEven(value)
                                                        : truncateTowardZero(value));
}

}  // namespace

void getVideoInfo(const std::string& inputpath, const std::string& opt, std::ostream& out) {
  // From before anything that can wait: the open (a share that does not answer, a file that
  // the system first downloads), the module's load (a virus scanner) and the call.
  const RunBound bound(std::chrono::seconds(videoElapsedSeconds), StandardStream::error,
                       elapsedLine, 1);
  // The libraries read what the tool opened, and no setting of the caller's.
  VideoInput input = openVideoInput(inputpath);
  clearLibrarySettings();
  const auto readProperty = reinterpret_cast<decltype(&ambrelux_video_property)>(
      moduleSymbol(videoModuleName, videoModuleEntry));
  // The dispatch runs this for "fps" and "countframe" only.
  const AmbreluxVideoProperty property =
      opt == "fps" ? AMBRELUX_VIDEO_FPS : AMBRELUX_VIDEO_FRAME_COUNT;
  // The module takes the file, a descriptor or a HANDLE, and closes it.
  const AmbreluxVideoInput reads{inputpath.c_str(), (intptr_t)input.file.release(), input.size,
                                 input.sequence};
  double value = 0;
  char message[1024] = "";
  boundVideoCall();
  bool read = false;
  {
    const QuietStreams quiet;
    read = readProperty(&reads, property, &value, message, sizeof message);
  }
  // One line, the bound's or the call's own.
  disarmRunBound();
  if (!read) throw std::runtime_error(message);
  out << propertyText(property, value) << '\n';
}
