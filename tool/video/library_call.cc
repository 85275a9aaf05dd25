#include "library_call.h"

#include <algorithm>
#include <cctype>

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
