#pragma once

#include <cstdint>
#include <string_view>

#include "base/owned.h"

// What the tool does to its own process for the one call of the video libraries: their answer
// depends on the file alone, nothing that they print reaches the tool's streams, and no file
// can hold the run past a bound. Each takes effect for the rest of the run, which ends soon
// after the call.

// The bounds that boundVideoCall sets.
constexpr int videoProcessorSeconds = 5;
constexpr uint64_t videoMemoryBytes = uint64_t{512} << 20;
// The bound on the elapsed time of the whole operation, from before the open of the video to
// its answer (getVideoInfo): the libraries read a header, which takes a fraction of a second.
constexpr int videoElapsedSeconds = 10;
// The error lines of the two bounds.
constexpr char elapsedLine[] = "Ambrelux-Tool: the video took longer than allowed";
constexpr char processorTimeLine[] =
    "Ambrelux-Tool: the video took more processor time than allowed";

// True for the name of an environment variable that OpenCV or FFmpeg read settings from
// ("OPENCV_FFMPEG_CAPTURE_OPTIONS", "AV_LOG_FORCE_COLOR"); `ignoreCase` as Windows' names do.
bool isLibrarySetting(std::string_view name, bool ignoreCase);

// Removes every such variable from the tool's own environment, before the module is loaded.
void clearLibrarySettings();

// Bounds the rest of the run to videoProcessorSeconds of processor time, and to
// videoMemoryBytes of memory, beyond which allocations fail; on Windows, where the tool cannot
// enter a job of its own (its caller's job allows none within it), without the memory bound.
// Called within the elapsed bound (base/run_bound.h), which the processor time's end takes the
// place of, with processorTimeLine, unless the bound or the answer has come first. Throws
// std::system_error when the system refuses.
void boundVideoCall();

// While it lives, standard output and standard error point to the null device.
class QuietStreams {
 public:
  QuietStreams();
  ~QuietStreams();
  QuietStreams(const QuietStreams&) = delete;
  QuietStreams& operator=(const QuietStreams&) = delete;

 private:
  OwnedDescriptor output_;  // the streams of before, to point them back to; empty if closed
  OwnedDescriptor error_;
};
