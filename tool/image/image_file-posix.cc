#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ext/stdio_filebuf.h>
#include <ios>
#include <stdexcept>
#include <system_error>

std::unique_ptr<std::streambuf> openImageFile(const std::filesystem::path& path) {
  // O_NONBLOCK lets a FIFO open without a writer. It stays set: a regular file's reads do not
  // heed it, and one that only looks regular and would wait for data (/proc/kmsg) fails at once.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    throw std::runtime_error("no regular file: " + path.string());
  }
  // The C++ library's own file buffer, as std::ifstream's, on the descriptor, which it closes.
  auto file = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
  if (!file->is_open()) {
    close(fd);
    throw std::runtime_error("cannot open " + path.string());
  }
  return file;
}
