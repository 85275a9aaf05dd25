#include "base/owned.h"

#include <gtest/gtest.h>

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using Owner = OwnedHandle;

Owner::Value openSomething() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

bool isClosed(Owner::Value handle) {
  DWORD flags = 0;
  return !GetHandleInformation(handle, &flags);
}
#else
using Owner = OwnedDescriptor;

Owner::Value openSomething() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool isClosed(Owner::Value descriptor) { return fcntl(descriptor, F_GETFD) < 0; }
#endif

TEST(Owned, ClosesWhatItHoldsWhenItEndsOrTakesAnother) {
  const Owner::Value first = openSomething();
  {
    Owner owner(first);
    ASSERT_TRUE(owner);
    // Moved: the new owner closes it, the old one holds nothing.
    Owner taker(std::move(owner));
    EXPECT_FALSE(owner);
    EXPECT_EQ(taker.get(), first);
    EXPECT_FALSE(isClosed(first));
  }
  EXPECT_TRUE(isClosed(first));

  const Owner::Value second = openSomething(), third = openSomething();
  Owner owner(second);
  owner.reset(third);
  EXPECT_TRUE(isClosed(second));
  EXPECT_FALSE(isClosed(third));
  owner = Owner();
  EXPECT_TRUE(isClosed(third));
  EXPECT_FALSE(owner);
}

TEST(Owned, ReleasedIsLeftOpen) {
  const Owner::Value value = openSomething();
  Owner(value).release();
  EXPECT_FALSE(isClosed(value));
  { const Owner again(value); }
  EXPECT_TRUE(isClosed(value));
}

#ifdef _WIN32
TEST(Owned, NeitherOfWindowsEmptyHandlesIsOpen) {
  EXPECT_FALSE(OwnedHandle(nullptr));
  EXPECT_FALSE(OwnedHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(OwnedSearch(INVALID_HANDLE_VALUE));
}
#endif

}  // namespace
