#include "tool/image/image_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/regular_file.h"

namespace {

// Stops at the size at the open: what a writer appends later is not the file that was named,
// and a file that keeps growing ends all the same.
class FileBuffer final : public std::streambuf {
 public:
  explicit FileBuffer(RegularFile file)
      : file_(std::move(file)),
        size_(fileSize(file_)),
        buffer_(std::make_unique_for_overwrite<char[]>(capacity)) {
    setg(buffer_.get(), buffer_.get(), buffer_.get());
  }

 protected:
  int_type underflow() override {
    if (gptr() == egptr()) fill(position());
    return gptr() == egptr() ? traits_type::eof() : traits_type::to_int_type(*gptr());
  }

  // Large reads go straight into the caller's buffer, as a file buffer's do.
  std::streamsize xsgetn(char* to, std::streamsize count) override {
    std::streamsize done = 0;
    while (done < count) {
      if (gptr() == egptr()) {
        if (count - done >= static_cast<std::streamsize>(capacity)) {
          const uint64_t at = position();
          const size_t read = readUpTo(at, to + done, static_cast<size_t>(count - done));
          if (read == 0) break;
          done += static_cast<std::streamsize>(read);
          start_ = at + read;
          setg(buffer_.get(), buffer_.get(), buffer_.get());
          continue;
        }
        if (underflow() == traits_type::eof()) break;
      }
      const auto piece = std::min(count - done, static_cast<std::streamsize>(egptr() - gptr()));
      std::copy_n(gptr(), piece, to + done);
      gbump(static_cast<int>(piece));
      done += piece;
    }
    return done;
  }

  pos_type seekoff(off_type offset, std::ios::seekdir from, std::ios::openmode) override {
    const auto base = static_cast<off_type>(from == std::ios::beg   ? 0
                                            : from == std::ios::cur ? position()
                                                                    : size_);
    if (base + offset < 0) return pos_type(off_type(-1));
    const auto target = static_cast<uint64_t>(base + offset);
    if (target >= start_ && target <= start_ + static_cast<uint64_t>(egptr() - eback())) {
      setg(eback(), eback() + static_cast<std::ptrdiff_t>(target - start_), egptr());
    } else {
      start_ = target;
      setg(buffer_.get(), buffer_.get(), buffer_.get());
    }
    return pos_type(static_cast<off_type>(target));
  }

  pos_type seekpos(pos_type position, std::ios::openmode which) override {
    return seekoff(off_type(position), std::ios::beg, which);
  }

 private:
  static constexpr size_t capacity = 64 * 1024;

  uint64_t position() const { return start_ + static_cast<uint64_t>(gptr() - eback()); }

  size_t readUpTo(uint64_t offset, char* to, size_t count) const {
    return readBefore(file_, size_, offset, to, count);
  }

  void fill(uint64_t offset) {
    const size_t read = readUpTo(offset, buffer_.get(), capacity);
    start_ = offset;
    setg(buffer_.get(), buffer_.get(), buffer_.get() + read);
  }

  RegularFile file_;
  uint64_t size_;                   // the file's size when it was opened
  std::unique_ptr<char[]> buffer_;  // holds the file's bytes [start_, start_ + egptr() - eback())
  uint64_t start_ = 0;
};

}  // namespace

std::unique_ptr<std::streambuf> openImageFile(const std::filesystem::path& path) {
  return std::make_unique<FileBuffer>(openRegularFile(path));
}
