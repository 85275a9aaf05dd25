#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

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
