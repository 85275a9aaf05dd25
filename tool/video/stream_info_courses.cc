// stream_info_courses LIST: opens each file that LIST names (one path a line) twice, as the
// video module does, through OpenCV's FFmpeg back end: once reading the stream information, and
// once with the values from the container's header where it holds them. Prints a line for each
// file:
//   header|stream-info OPENED FPS COUNT       the same in both, and the course that the second took
//   differs: OPENED FPS COUNT / OPENED FPS COUNT
// and exits 1 when a file differs. The caller sets the environment as the tool sets the module's
// (OPENCV_FFMPEG_CAPTURE_OPTIONS=threads;1), with no OPENCV_FFMPEG_LOGLEVEL nor _DEBUG, which
// would take FFmpeg's log from noteCourse.
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "base/regular_file.h"
#include "base/utf8.h"
#include "ffmpeg_input.h"

// Defined by our patch of OpenCV's FFmpeg back end.
extern "C" int cv_ffmpeg_header_values;

namespace {

bool headerCourse = false;  // whether the last open took the header's values

void noteCourse(void*, int, const char* format, va_list) {
  if (std::strstr(format, "stream information left out")) headerCourse = true;
}

struct Values {
  bool opened = false;
  double fps = 0, count = 0;
  bool operator==(const Values&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Values& values) {
  return out << values.opened << ' ' << values.fps << ' ' << values.count;
}

Values read(const std::string& path) {
  Values values;
  RegularFile file;
  try {
    file = openRegularFile(pathFromUtf8(path));
  } catch (const std::exception&) {
    return values;  // the module is given no file then: its open fails
  }
  const uint64_t size = fileSize(file);
  const AmbreluxVideoInput input{path.c_str(), (intptr_t)file.release(), size, 0};  // given over
  const FFmpegInput reads(input);
  cv::VideoCapture capture(path, cv::CAP_FFMPEG);
  values.opened = capture.isOpened();
  values.fps = capture.get(cv::CAP_PROP_FPS);
  values.count = capture.get(cv::CAP_PROP_FRAME_COUNT);
  return values;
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
    cv_ffmpeg_header_values = 0;
    const Values streamInfo = read(path);
    cv_ffmpeg_header_values = 1;
    headerCourse = false;
    const Values header = read(path);
    if (header == streamInfo) {
      std::cout << (headerCourse ? "header " : "stream-info ") << header << '\n';
    } else {
      std::cout << "differs: " << streamInfo << " / " << header << '\n';
      same = false;
    }
  }
  return same ? 0 : 1;
}
