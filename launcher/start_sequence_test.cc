#include "start_sequence.h"

#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform.h"
#include "probes.h"

namespace {

using namespace std::chrono_literals;

// Whether another launcher could take the lock within `bound`: asked on a thread of its own,
// since a Windows mutex lets the thread that holds it take it again.
bool canLock(std::chrono::milliseconds bound) {
  bool taken = false;
  std::thread([&taken, bound] { taken = static_cast<bool>(takeLauncherLock(bound)); }).join();
  return taken;
}

// The test has a lock of its own (OWN_PROCESS_LIST), which no launcher outside holds: whether
// it is free is asked without waiting.
TEST(LauncherLock, IsHeldUntilItsOwnerUnlocksOrEnds) {
  LauncherLock lock = takeLauncherLock(0ms);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(canLock(0ms));
  LauncherLock taker = std::move(lock);
  EXPECT_FALSE(lock);
  EXPECT_FALSE(canLock(0ms));
  taker.unlock();
  EXPECT_FALSE(taker);
  EXPECT_TRUE(canLock(0ms));
  {
    const LauncherLock scoped = takeLauncherLock(0ms);
    ASSERT_TRUE(scoped);
    EXPECT_FALSE(canLock(0ms));
  }
  EXPECT_TRUE(canLock(0ms));
}

// Needs no "Ambrelux.exe" running: the test has a process list of its own.
TEST(MultiOpenDetection, FailsWithTheConsoleWriteAndUnlocks) {
  ASSERT_TRUE(judgeprocess("Ambrelux.exe"));
  // Main's banner cannot reach the console: the start sequence fails there, not at a later
  // step (the probe, the GUI folder, which the test's working folder lacks).
  std::cout.setstate(std::ios::badbit);
  try {
    Multi_open_detection();
    ADD_FAILURE() << "the start sequence went on";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "cannot write to the console");
  }
  std::cout.clear();
  EXPECT_TRUE(canLock(0ms));
}

// Needs no "Ambrelux.exe" running: the test has a process list of its own.
TEST(WaitForAmbrelux, GivesUpAfterTheBound) {
  ASSERT_TRUE(judgeprocess("Ambrelux.exe"));
  try {
    waitForAmbrelux(200ms);
    ADD_FAILURE() << "the wait did not give up";
  } catch (const AmbreluxNotSeen& failure) {
    EXPECT_STREQ(failure.what(), "no Ambrelux.exe process seen within 0.2 s");
  }
}

}  // namespace
