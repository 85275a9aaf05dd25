// libFuzzer target: a video opened as the video module opens it, in both courses of our OpenCV's
// FFmpeg back end (video_courses.h). Besides what the sanitizers catch, the courses must agree
// on whether it opens and on both values.
#include <opencv2/core/utils/logger.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "base/environment.h"
#include "base/utf8.h"
#include "tool/video/tests/video_courses.h"

namespace {

// The file that each input is written to, this process's own; set up once, as the module is.
const std::filesystem::path& inputFile() {
  static const std::filesystem::path file = [] {
    setEnvironment("OPENCV_FFMPEG_LOGLEVEL", "-8");
    setEnvironment("OPENCV_FFMPEG_CAPTURE_OPTIONS", "threads;1");
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    return std::filesystem::temp_directory_path() /
           ("video-courses-fuzz-" + std::to_string(std::random_device()()) + ".bin");
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& file = inputFile();
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const std::string path = utf8FromPath(file);
  const CourseValues streamInfo = openInCourse(path, false);
  const CourseValues header = openInCourse(path, true);
  std::filesystem::remove(file);
  if (header != streamInfo) {
    std::cerr.precision(17);
    std::cerr << "the courses differ: " << streamInfo << " / " << header << '\n';
    __builtin_trap();
  }
  return 0;
}
