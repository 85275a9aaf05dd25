#include "base/error_line.h"

#include <unistd.h>

#include <cerrno>
#include <string>

bool writeErrorLine(std::string_view line) {
  const std::string bytes = std::string(line) + '\n';
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t written = write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}
