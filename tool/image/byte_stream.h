#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <span>

// A forward reader of a stream's bytes through one fixed buffer, so that memory stays the same
// whatever the stream's size. Data skipped beyond the buffer is passed over by seeking, never read.
// The end of the data is a regular answer (an empty span); a read error throws.
class ByteStream {
 public:
  static constexpr size_t defaultCapacity = 64 * 1024;

  explicit ByteStream(std::istream& in, size_t capacity = defaultCapacity);

  // The next `count` bytes (at most the capacity), valid until the next call, and moves past
  // them; an empty span when the data ends first. Throws std::runtime_error on a read error.
  std::span<const unsigned char> read(size_t count);

  // The same bytes as read() but without moving past them.
  std::span<const unsigned char> peek(size_t count);

  // Moves `count` bytes forward. Going past the end shows in the next read.
  void skip(uint64_t count);

  // Back to the first byte.
  void rewind();

 private:
  std::istream& in_;
  size_t capacity_;
  std::unique_ptr<unsigned char[]> buffer_;  // not zeroed: only bytes read into it are used
  size_t begin_ = 0;                         // the unread bytes are buffer_[begin_, end_)
  size_t end_ = 0;
  uint64_t pending_ = 0;  // bytes of the stream to pass over before the next read from it
};

// The unsigned number in bytes [offset, offset + width) of `bytes`, most significant byte first.
inline uint64_t bigEndian(std::span<const unsigned char> bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | bytes[offset + i];
  return value;
}

// The same, least significant byte first.
inline uint64_t littleEndian(std::span<const unsigned char> bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | bytes[offset + i];
  return value;
}
