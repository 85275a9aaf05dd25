#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void check(int result, const char* what, const std::string& path) {
  if (result != 0) fail(what + path);
}

// The mode of an existing copy, which must open for writing, as it would have to if it were
// written in place; nothing when there is no copy yet.
std::optional<mode_t> existingMode(const std::string& path) {
  // Not held up by a FIFO that no one reads.
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) fail("cannot open for writing: " + path);
    return std::nullopt;
  }
  struct stat status {};
  const int result = fstat(fd, &status);
  close(fd);
  check(result, "cannot read the mode of ", path);
  return status.st_mode & 07777;
}

// The mode that creating the copy would give it.
mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

void writeAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t written = write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + path);
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
}

// Where the folder takes no new file but the copy may be written, it is written in place.
void writeInPlace(const std::string& path, std::string_view content) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) fail("cannot open for writing: " + path);
  try {
    writeAll(fd, content, path);
    check(fsync(fd), "cannot flush ", path);
  } catch (...) {
    close(fd);
    throw;
  }
  check(close(fd), "cannot close ", path);
}

// The new file beside the copy, removed again unless it has taken the copy's place.
struct Temporary {
  std::string name;
  int fd = -1;
  ~Temporary() {
    if (fd >= 0) close(fd);
    if (!name.empty()) unlink(name.c_str());
  }
};

}  // namespace

void replaceFile(const std::filesystem::path& path, std::string_view content) {
  const std::string& target = path.native();
  const std::optional<mode_t> existing = existingMode(target);
  Temporary temporary{target + ".XXXXXX"};
  temporary.fd = mkostemp(temporary.name.data(), O_CLOEXEC);
  if (temporary.fd < 0) {
    temporary.name.clear();
    if ((errno == EACCES || errno == EPERM) && existing) return writeInPlace(target, content);
    fail("cannot create a file beside " + target);
  }
  writeAll(temporary.fd, content, temporary.name);
  check(fchmod(temporary.fd, existing.value_or(newFileMode())), "cannot set the mode of ",
        temporary.name);
  check(fsync(temporary.fd), "cannot flush ", temporary.name);
  check(close(std::exchange(temporary.fd, -1)), "cannot close ", temporary.name);
  check(rename(temporary.name.c_str(), target.c_str()), "cannot replace ", target);
  temporary.name.clear();
}
