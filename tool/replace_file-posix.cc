#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// The mode of the new file: an existing copy's own, or what creating the copy would give.
// The existing copy must open for writing, as it would have to if it were written in place.
mode_t modeForCopy(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT) fail("cannot open for writing: " + path);
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }
  struct stat status {};
  const int result = fstat(fd, &status);
  close(fd);
  check(result, "cannot read the mode of ", path);
  return status.st_mode & 07777;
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
  const mode_t mode = modeForCopy(target);
  Temporary temporary{target + ".XXXXXX"};
  temporary.fd = mkostemp(temporary.name.data(), O_CLOEXEC);
  if (temporary.fd < 0) {
    temporary.name.clear();
    fail("cannot create a file beside " + target);
  }
  writeAll(temporary.fd, content, temporary.name);
  check(fchmod(temporary.fd, mode), "cannot set the mode of ", temporary.name);
  check(fsync(temporary.fd), "cannot flush ", temporary.name);
  check(close(std::exchange(temporary.fd, -1)), "cannot close ", temporary.name);
  check(rename(temporary.name.c_str(), target.c_str()), "cannot replace ", target);
  temporary.name.clear();
}
