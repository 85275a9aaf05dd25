// The module "ambrelux-video": OpenCV's video input behind a C interface, so that only the
// video operations pay for loading OpenCV. OpenCV, FFmpeg and dav1d are linked into it.
#include "tool/video/video_module.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "base/environment.h"
#include "base/module.h"
#include "tool/video/ffmpeg_input.h"

namespace {

// Copies `text` as one line, cut to fit: OpenCV's messages span lines.
void copyLine(std::string_view text, char* message, size_t size) {
  if (size == 0) return;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  const size_t length = std::min(text.size(), size - 1);
  std::replace_copy_if(
      text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), message,
      [](char c) { return c == '\n' || c == '\r'; }, ' ');
  message[length] = '\0';
}

}  // namespace

AMBRELUX_MODULE_ENTRY int ambrelux_video_property(const AmbreluxVideoInput* input, int property,
                                                  double* value, char* message, size_t size) {
  try {
    // The error stream is for the tool's own report, and standard output for the value alone.
    // OpenCV sets FFmpeg's log level from the environment at each open; at AV_LOG_QUIET (-8)
    // FFmpeg says nothing, even where OPENCV_FFMPEG_DEBUG asks for it.
    setEnvironment("OPENCV_FFMPEG_LOGLEVEL", "-8");
    // The decoder needs no threads for the frames that opening decodes, and starting one per
    // processor would take longer than the rest of the call (our OpenCV's patch reads this).
    setEnvironment("OPENCV_FFMPEG_CAPTURE_OPTIONS", "threads;1");
    // FFmpeg alone reads the input (FFmpegInput); OpenCV's own readers open names: its image
    // sequence only for a sequence, not to guess one from a name's digits, and its MJPEG
    // reader never.
    if (!input->sequence) setEnvironment("OPENCV_VIDEOIO_PRIORITY_CV_IMAGES", "0");
    setEnvironment("OPENCV_VIDEOIO_PRIORITY_CV_MJPEG", "0");
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const FFmpegInput reads(*input);
    const cv::VideoCapture capture(input->path);
    *value =
        capture.get(property == AMBRELUX_VIDEO_FPS ? cv::CAP_PROP_FPS : cv::CAP_PROP_FRAME_COUNT);
    return 1;
  } catch (const std::exception& e) {
    copyLine(e.what(), message, size);
  } catch (...) {
    copyLine("OpenCV failed", message, size);
  }
  return 0;
}
