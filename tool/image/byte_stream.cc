#include "tool/image/byte_stream.h"

#include <algorithm>
#include <stdexcept>

ByteStream::ByteStream(std::istream& in, size_t capacity)
    : in_(in),
      capacity_(capacity),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(capacity)) {}

std::span<const unsigned char> ByteStream::read(size_t count) {
  const auto bytes = peek(count);
  begin_ += bytes.size();
  return bytes;
}

std::span<const unsigned char> ByteStream::peek(size_t count) {
  if (end_ - begin_ < count) {
    if (count > capacity_ || !in_) return {};
    if (begin_ > 0) {  // the unread bytes move to the front, to be joined by the next ones
      std::copy(buffer_.get() + begin_, buffer_.get() + end_, buffer_.get());
      end_ -= begin_;
      begin_ = 0;
    }
    if (pending_ > 0) {
      in_.seekg(static_cast<std::streamoff>(pending_), std::ios::cur);
      pending_ = 0;
    }
    in_.read(reinterpret_cast<char*>(buffer_.get() + end_),
             static_cast<std::streamsize>(capacity_ - end_));
    if (in_.bad()) throw std::runtime_error("cannot read the image");
    end_ += static_cast<size_t>(in_.gcount());
    if (end_ < count) return {};
  }
  return {buffer_.get() + begin_, count};
}

void ByteStream::skip(uint64_t count) {
  const size_t inBuffer = static_cast<size_t>(std::min<uint64_t>(count, end_ - begin_));
  begin_ += inBuffer;
  pending_ += count - inBuffer;
}

void ByteStream::rewind() {
  in_.clear();
  in_.seekg(0);
  begin_ = end_ = pending_ = 0;
}
