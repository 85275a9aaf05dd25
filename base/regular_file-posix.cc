#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <stdexcept>

#include "base/last_error.h"

RegularFile openRegularFile(const std::filesystem::path& path) {
  // O_NONBLOCK lets a FIFO open without a writer.
  RegularFile file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) throwLastError("cannot open " + path.string());
  struct stat status {};
  if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
    throw std::runtime_error("no regular file: " + path.string());
  return file;
}

uint64_t fileSize(const RegularFile& file) {
  struct stat status {};
  if (fstat(file.get(), &status) != 0) throwLastError("cannot read the file's size");
  return static_cast<uint64_t>(status.st_size);
}

size_t readAt(const RegularFile& file, uint64_t offset, void* buffer, size_t count) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  for (;;) {
    const ssize_t read = pread(file.get(), buffer, count, static_cast<off_t>(offset));
    if (read >= 0) return static_cast<size_t>(read);
    if (errno != EINTR) throwLastError("cannot read the file");
  }
}
