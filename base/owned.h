#pragma once

#include <utility>

#ifndef _WIN32
#include <dirent.h>
#endif

// The owner of something that the system opened: closes it when the owner ends or takes
// another. `Kind` gives its type, its empty value, which values are open, and how to close one.
template <typename Kind>
class Owned {
 public:
  using Value = typename Kind::Value;

  Owned() = default;
  explicit Owned(Value value) : value_(value) {}
  Owned(Owned&& other) noexcept : value_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Owned() { reset(); }

  explicit operator bool() const { return Kind::isOpen(value_); }
  Value get() const { return value_; }

  // Hands what it holds to the caller, who closes it from now on.
  Value release() { return std::exchange(value_, Kind::empty()); }

  // Closes what it holds, if anything, and holds `value` from now on.
  void reset(Value value = Kind::empty()) {
    const Value old = std::exchange(value_, value);
    if (Kind::isOpen(old)) Kind::close(old);
  }

 private:
  Value value_ = Kind::empty();
};

// A file descriptor (on Windows, the C runtime's, which owns its handle).
struct DescriptorKind {
  using Value = int;
  static Value empty() { return -1; }
  static bool isOpen(Value descriptor) { return descriptor >= 0; }
  static void close(Value descriptor);
};
using OwnedDescriptor = Owned<DescriptorKind>;

#ifdef _WIN32
// A HANDLE (void*, so that this header needs no <windows.h>). The system gives either null or
// INVALID_HANDLE_VALUE for none, as the call that made it says: neither is open.
struct HandleKind {
  using Value = void*;
  static Value empty() { return nullptr; }
  static bool isOpen(Value handle);
  static void close(Value handle);
};
using OwnedHandle = Owned<HandleKind>;

// A search of FindFirstFileExW's, which FindClose ends.
struct SearchKind {
  using Value = void*;
  static Value empty() { return nullptr; }
  static bool isOpen(Value search) { return HandleKind::isOpen(search); }
  static void close(Value search);
};
using OwnedSearch = Owned<SearchKind>;
#else
// A folder stream of opendir's.
struct FolderStreamKind {
  using Value = DIR*;
  static Value empty() { return nullptr; }
  static bool isOpen(Value folder) { return folder != nullptr; }
  static void close(Value folder);
};
using OwnedFolderStream = Owned<FolderStreamKind>;
#endif
