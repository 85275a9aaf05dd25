#pragma once

#include <optional>

// One frame of an animated image, as its header in the file tells it.
struct Frame {
  std::optional<double> duration;  // display duration in milliseconds, when the file gives one
};
