#include "tool/video/video_path.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "base/last_error.h"
#include "base/utf8.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// FFmpeg's av_get_frame_filename: exactly one "%Nd", padded with zeros to N digits; "%%" (or
// "%N%") is a percent sign, and any other '%' makes the path no pattern.
std::optional<std::string> ffmpegFileName(std::string_view path, int index) {
  std::string name;
  bool numbered = false;
  for (size_t i = 0; i < path.size();) {
    const char c = path[i++];
    if (c != '%') {
      name += c;
      continue;
    }
    size_t width = 0;
    while (i < path.size() && isDigit(path[i]) && width < 1024)
      width = width * 10 + static_cast<size_t>(path[i++] - '0');
    if (i == path.size()) return std::nullopt;
    const char conversion = path[i++];
    if (conversion == '%') {
      name += '%';
    } else if (conversion == 'd' && !numbered) {
      numbered = true;
      const std::string digits = std::to_string(index);
      if (digits.size() < width) name.append(width - digits.size(), '0');
      name += digits;
    } else {
      return std::nullopt;
    }
  }
  if (!numbered) return std::nullopt;
  return name;
}

// OpenCV's image sequence (CAP_IMAGES): the first '%' starts "%[0][1-9](d|u)", and no other
// '%' follows; the name is what printf makes of the pattern.
std::optional<std::string> opencvFileName(std::string_view path, int index) {
  const size_t percent = path.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  size_t end = percent + 1;
  if (end < path.size() && path[end] == '0') ++end;
  if (end < path.size() && path[end] >= '1' && path[end] <= '9') ++end;
  if (end == path.size() || (path[end] != 'd' && path[end] != 'u')) return std::nullopt;
  ++end;
  if (path.find('%', end) != std::string_view::npos) return std::nullopt;
  const std::string conversion(path.substr(percent, end - 1 - percent));
  char digits[32];
  std::snprintf(digits, sizeof digits, (conversion + "d").c_str(), index);
  return std::string(path.substr(0, percent)) + digits + std::string(path.substr(end));
}

enum class Found { nothing, regularFile, other };

// What is at `name`, opened as "duration" opens its image.
Found find(const std::string& name) {
  try {
    openRegularFile(pathFromUtf8(name));
    return Found::regularFile;
  } catch (const std::system_error& error) {
    return namesNothing(error) ? Found::nothing : Found::other;
  } catch (const std::runtime_error&) {
    return Found::other;
  }
}

// Whether every file that the libraries could open for the sequence `pattern` is a regular
// file or missing. The sequence starts at one of the numbers 0 to 4 (FFmpeg's range; OpenCV's
// is 0 and 1) and ends before the first number without a file: the libraries open nothing
// after it. The pattern's own name counts too: FFmpeg opens it where it takes it for no pattern.
bool isReadableSequence(const std::string& pattern) {
  if (find(pattern) == Found::other) return false;
  bool started = false;
  for (int index = 0; index <= 4 || started; ++index) {
    bool frame = false;
    for (const std::string& name : sequenceFileNames(pattern, index)) {
      const Found found = find(name);
      if (found == Found::other) return false;
      frame = frame || found == Found::regularFile;
    }
    if (started && !frame) break;
    started = frame;
  }
  return true;
}

// FFmpeg's image2 reads the files that a glob matches when the path has "%*", "%?", "%[" or
// "%{" (glob's "*", "?", "[...]", "{...}"): files that no check made here could foresee.
bool isFFmpegGlob(std::string_view path) {
  for (size_t i = path.find('%'); i != std::string_view::npos; i = path.find('%', i + 2)) {
    if (i + 1 == path.size()) return false;
    if (std::string_view("*?[]{}").find(path[i + 1]) != std::string_view::npos) return true;
  }
  return false;
}

// FFmpeg reads a protocol's name before a ':' (or "subfile,"), a drive letter on Windows
// aside: its image2 then looks for the frames that the protocol names, not the pattern's own.
bool namesProtocol(std::string_view path) {
  constexpr std::string_view schemeCharacters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
  const size_t length = std::min(path.find_first_not_of(schemeCharacters), path.size());
#ifdef _WIN32
  if (length == 1) return false;
#endif
  return (length > 0 && length < path.size() && path[length] == ':') ||
         path.starts_with("subfile,");
}

}  // namespace

std::vector<std::string> sequenceFileNames(std::string_view path, int index) {
  std::vector<std::string> names;
  for (auto name : {ffmpegFileName(path, index), opencvFileName(path, index)})
    if (name && (names.empty() || names.front() != *name)) names.push_back(*name);
  return names;
}

VideoInput openVideoInput(const std::string& inputpath) {
  VideoInput input;
  if (isFFmpegGlob(inputpath)) return input;
  if (!sequenceFileNames(inputpath, 0).empty()) {
    input.sequence = !namesProtocol(inputpath) && isReadableSequence(inputpath);
    return input;
  }
  try {
    input.file = openRegularFile(pathFromUtf8(inputpath));
    input.size = fileSize(input.file);
  } catch (const std::runtime_error&) {  // std::system_error too
    input.file.reset();
  }
  return input;
}
