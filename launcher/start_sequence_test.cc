#include "launcher/start_sequence.h"

#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "launcher/platform.h"
#include "launcher/probes.h"

namespace {

using namespace std::chrono_literals;

// Whether another launcher could take the lock within `bound`: asked on a thread of its own,
// since a Windows mutex lets the thread that holds it take it again.
bool canLock(std::chrono::milliseconds bound) {
  bool taken = false;
  std::thread([&taken, bound] { taken = openLauncherLock().take(bound); }).join();
  return taken;
}

// The test has a lock of its own (OWN_PROCESS_LIST), which no launcher outside holds: whether
// it is free is asked without waiting.
TEST(LauncherLock, IsHeldUntilItsOwnerUnlocksOrEnds) {
  LauncherLock lock = openLauncherLock();
  ASSERT_FALSE(lock);
  ASSERT_TRUE(lock.take(0ms));
  ASSERT_TRUE(lock);
  EXPECT_FALSE(canLock(0ms));
  LauncherLock taker = std::move(lock);
  EXPECT_FALSE(lock);
  EXPECT_FALSE(canLock(0ms));
  taker.unlock();
  EXPECT_FALSE(taker);
  EXPECT_TRUE(canLock(0ms));
  // The same owner takes it again, with the lock object it opened once.
  ASSERT_TRUE(taker.take(0ms));
  EXPECT_FALSE(canLock(0ms));
  taker.unlock();
  {
    LauncherLock scoped = openLauncherLock();
    ASSERT_TRUE(scoped.take(0ms));
    EXPECT_FALSE(canLock(0ms));
  }
  EXPECT_TRUE(canLock(0ms));
}

// A taker waits as long as it was told, then gives up; the holder's unlock lets it in at once.
TEST(LauncherLock, TakeWaitsForTheHolderWithinItsBound) {
  LauncherLock holder = openLauncherLock();
  ASSERT_TRUE(holder.take(0ms));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(canLock(300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  bool taken = false;
  std::thread taker([&taken] { taken = openLauncherLock().take(30s); });
  std::this_thread::sleep_for(100ms);
  holder.unlock();
  taker.join();
  EXPECT_TRUE(taken);
}

// Needs no "Ambrelux.exe" running: the test has a process list of its own.
TEST(MultiOpenDetection, FailsWithTheConsoleWriteAndUnlocks) {
  ASSERT_TRUE(judgeprocess("Ambrelux.exe"));
  // Main's banner cannot reach the console: the start sequence fails there, not at a later
  // step (the probe, the GUI folder, which the test's working folder lacks).
  std::cout.setstate(std::ios::badbit);
  try {
    Multi_open_detection({});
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
