// The least a program can do to read a video property with OpenCV: link it directly, open a
// VideoCapture on the path and make one get. `opencv_probe PATH fps|countframe` prints the
// value converted as the tool converts it: the rate rounded half to even, the count truncated.
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: opencv_probe PATH fps|countframe\n", stderr);
    return 2;
  }
  const cv::VideoCapture capture(argv[1]);
  const bool fps = std::string_view(argv[2]) == "fps";
  const double value = capture.get(fps ? cv::CAP_PROP_FPS : cv::CAP_PROP_FRAME_COUNT);
  std::printf("%.0f\n", fps ? std::nearbyint(value) : std::trunc(value));
  return 0;
}
