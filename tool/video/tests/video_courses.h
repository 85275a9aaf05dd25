#pragma once

#include <ostream>
#include <string>

// The video module's open, in one of the two courses of our OpenCV's FFmpeg back end: reading
// each stream's information, or taking the values from the container's header where it holds
// them (third_party/opencv-header-values.patch). For the tests that compare the courses.

struct CourseValues {
  bool opened = false;
  double fps = 0, count = 0;
  bool operator==(const CourseValues&) const = default;
};

// "1 25 250": opened, the frame rate and the frame count, as the tests read them.
std::ostream& operator<<(std::ostream& out, const CourseValues& values);

// Opens `path` as the module does, FFmpeg reading the file that openRegularFile opens, with or
// without `headerValues`. The caller sets the environment as the tool sets the module's
// (OPENCV_FFMPEG_CAPTURE_OPTIONS=threads;1).
CourseValues openInCourse(const std::string& path, bool headerValues);
