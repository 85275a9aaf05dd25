#include "tool/video/library_call.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tool/video/library_call_platform.h"

namespace {

constexpr int standardOutput = 1;
constexpr int standardError = 2;

// Points `descriptor` back to what `saved` holds; one that was closed is closed again.
void restore(OwnedDescriptor& saved, int descriptor) {
  if (saved)
    redirectDescriptor(descriptor, saved.get());
  else
    DescriptorKind::close(descriptor);
  saved.reset();
}

}  // namespace

bool isLibrarySetting(std::string_view name, bool ignoreCase) {
  const auto startsWith = [&](std::string_view prefix) {
    return name.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), name.begin(), [&](char p, char c) {
             return p == (ignoreCase ? std::toupper(static_cast<unsigned char>(c)) : c);
           });
  };
  // OpenCV's settings all start with OPENCV_; FFmpeg's libraries read only AV_LOG_FORCE_*.
  return startsWith("OPENCV_") || startsWith("AV_LOG_");
}

QuietStreams::QuietStreams()
    : output_(duplicateDescriptor(standardOutput)), error_(duplicateDescriptor(standardError)) {
  const OwnedDescriptor null = openNullDevice();
  std::fflush(nullptr);
  redirectDescriptor(standardOutput, null.get());
  redirectDescriptor(standardError, null.get());
}

QuietStreams::~QuietStreams() {
  // What the libraries left in the C streams' buffers goes to the null device too.
  std::fflush(nullptr);
  restore(output_, standardOutput);
  restore(error_, standardError);
}
