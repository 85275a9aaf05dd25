#include "image_file.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <ext/stdio_filebuf.h>
#include <ios>
#include <stdexcept>

#include "base/regular_file.h"
#include "base/utf8.h"

std::unique_ptr<std::streambuf> openImageFile(const std::filesystem::path& path) {
  RegularFile file = openRegularFile(path);
  // The C++ library's own file buffer, as std::ifstream's, on a C runtime descriptor of the
  // handle; closing the buffer closes both.
  OwnedDescriptor descriptor(
      _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY | _O_BINARY));
  if (!descriptor) throw std::runtime_error("cannot open " + utf8FromPath(path));
  file.release();
  auto buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(descriptor.get(),
                                                                   std::ios::in | std::ios::binary);
  if (!buffer->is_open()) throw std::runtime_error("cannot open " + utf8FromPath(path));
  descriptor.release();
  return buffer;
}
