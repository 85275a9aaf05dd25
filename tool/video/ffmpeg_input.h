#pragma once

#include <memory>

#include "tool/video/video_module.h"

// What OpenCV's FFmpeg back end reads for the captures opened while this lives, given to it
// through the hook that our patch adds to the back end's open:
// - the tool's open file: FFmpeg reads it, as far as its size at the tool's open, and opens no
//   name at all, so that no protocol, option or device in the path's text takes effect;
// - the frames of an image sequence: FFmpeg's image2 alone opens names, its frames', each as
//   the tool opens a file (openRegularFile); the pattern's own file is read where FFmpeg takes
//   the name for no pattern;
// - nothing: the back end's open fails, as for a file that it cannot read.
// One lives at a time, and it outlives the captures.
class FFmpegInput {
 public:
  explicit FFmpegInput(const AmbreluxVideoInput& input);
  ~FFmpegInput();
  FFmpegInput(const FFmpegInput&) = delete;
  FFmpegInput& operator=(const FFmpegInput&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};
