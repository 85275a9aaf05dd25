#include "image_file.h"

#include <ext/stdio_filebuf.h>
#include <ios>
#include <stdexcept>

#include "base/regular_file.h"

std::unique_ptr<std::streambuf> openImageFile(const std::filesystem::path& path) {
  RegularFile file = openRegularFile(path);
  // The C++ library's own file buffer, as std::ifstream's, on the descriptor, which it closes
  // once it has it open.
  auto buffer =
      std::make_unique<__gnu_cxx::stdio_filebuf<char>>(file.get(), std::ios::in | std::ios::binary);
  if (!buffer->is_open()) throw std::runtime_error("cannot open " + path.string());
  file.release();
  return buffer;
}
