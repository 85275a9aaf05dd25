#include "tool/video/tests/video_courses.h"

#include <opencv2/videoio.hpp>

#include <exception>

#include "base/regular_file.h"
#include "base/utf8.h"
#include "tool/video/ffmpeg_input.h"

// Defined by our patch of OpenCV's FFmpeg back end.
extern "C" int cv_ffmpeg_header_values;

CourseValues openInCourse(const std::string& path, bool headerValues) {
  CourseValues values;
  RegularFile file;
  try {
    file = openRegularFile(pathFromUtf8(path));
  } catch (const std::exception&) {
    return values;  // the module is given no file then: its open fails
  }
  const uint64_t size = fileSize(file);
  const AmbreluxVideoInput input{path.c_str(), (intptr_t)file.release(), size, 0};  // given over
  const FFmpegInput reads(input);
  cv_ffmpeg_header_values = headerValues;
  cv::VideoCapture capture(path, cv::CAP_FFMPEG);
  values.opened = capture.isOpened();
  values.fps = capture.get(cv::CAP_PROP_FPS);
  values.count = capture.get(cv::CAP_PROP_FRAME_COUNT);
  return values;
}

std::ostream& operator<<(std::ostream& out, const CourseValues& values) {
  return out << values.opened << ' ' << values.fps << ' ' << values.count;
}
