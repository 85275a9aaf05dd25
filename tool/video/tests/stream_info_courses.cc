// stream_info_courses LIST: opens each file that LIST names (one path a line) twice, as the
// video module does, through OpenCV's FFmpeg back end: once reading the stream information, and
// once with the values from the container's header where it holds them. Prints a line for each
// file:
//   COURSE OPENED FPS COUNT                 the same in both, and the course that the second took:
//                                           header, stream-info, or retried (the open without the
//                                           stream information failed, and was made with it)
//   differs: OPENED FPS COUNT / OPENED FPS COUNT
// and exits 1 when a file differs. The caller sets the environment as the tool sets the module's
// (OPENCV_FFMPEG_CAPTURE_OPTIONS=threads;1), with no OPENCV_FFMPEG_LOGLEVEL nor _DEBUG, which
// would take FFmpeg's log from noteCourse.
#include <opencv2/core/utils/logger.hpp>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "tool/video/tests/video_courses.h"

namespace {

const char* course = "";  // the last open's, as FFmpeg's log tells it

void noteCourse(void*, int, const char* format, va_list) {
  if (std::strstr(format, "stream information left out")) course = "header";
  if (std::strstr(format, "stream information read after all")) course = "retried";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: stream_info_courses LIST\n";
    return 2;
  }
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  av_log_set_callback(noteCourse);
  std::cout.precision(17);
  std::ifstream list(argv[1]);
  bool same = true;
  for (std::string path; std::getline(list, path);) {
    const CourseValues streamInfo = openInCourse(path, false);
    course = "stream-info";
    const CourseValues header = openInCourse(path, true);
    if (header == streamInfo) {
      std::cout << course << ' ' << header << '\n';
    } else {
      std::cout << "differs: " << streamInfo << " / " << header << '\n';
      same = false;
    }
  }
  return same ? 0 : 1;
}
