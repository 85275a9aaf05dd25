/*
 * Forms the ending that marks a replacement's new file and recognises such a name again by taking
 * its parts off the front in order; on POSIX it also selects the mode bits to carry over.
 */
#include "new_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Takes the digits at the front of `text` off it; false when there are none.
bool takeDigits(std::string_view& text) {
  size_t count = 0;
  while (count < text.size() && text[count] >= '0' && text[count] <= '9') ++count;
  text.remove_prefix(count);
  return count > 0;
}

bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::string newFileSuffix(unsigned long id, unsigned attempt) {
  std::string suffix = ".";
  suffix += std::to_string(id);
  if (attempt) {
    suffix += '-';
    suffix += std::to_string(attempt);
  }
  suffix += ".tmp";
  return suffix;
}

bool isNewFileName(std::string_view copy, std::string_view name) {
  if (!take(name, copy) || !take(name, ".") || !takeDigits(name)) return false;
  // A dash commits the name to a second number: "12-.tmp" is refused here, since no digits follow.
  if (take(name, "-") && !takeDigits(name)) return false;
  return name == ".tmp";
}

#ifndef _WIN32
std::optional<mode_t> permissionsToKeep(mode_t mode) {
  if (!S_ISREG(mode)) return std::nullopt;
  return mode & 0777;
}
#endif
