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

// Whether another launcher could take the turn within `bound`: asked on a thread of its own,
// since a Windows mutex lets the thread that holds it take it again.
bool canTakeTurn(std::chrono::milliseconds bound) {
  bool taken = false;
  std::thread([&taken, bound] { taken = static_cast<bool>(takeTurn(bound)); }).join();
  return taken;
}

// The test has a turn of its own (OWN_PROCESS_LIST), which no launcher outside holds: whether
// it is free is asked without waiting.
TEST(Turn, IsHeldUntilItsOwnerGivesItUpOrEnds) {
  Turn turn = takeTurn(0ms);
  ASSERT_TRUE(turn);
  EXPECT_FALSE(canTakeTurn(0ms));
  Turn taker = std::move(turn);
  EXPECT_FALSE(turn);
  EXPECT_FALSE(canTakeTurn(0ms));
  taker.giveUp();
  EXPECT_FALSE(taker);
  EXPECT_TRUE(canTakeTurn(0ms));
  {
    const Turn scoped = takeTurn(0ms);
    ASSERT_TRUE(scoped);
    EXPECT_FALSE(canTakeTurn(0ms));
  }
  EXPECT_TRUE(canTakeTurn(0ms));
}

// Needs no "Ambrelux.exe" running: the test has a process list of its own.
TEST(MultiOpenDetection, GivesUpTheTurnWhenMainFails) {
  ASSERT_TRUE(judgeprocess("Ambrelux.exe"));
  // Main's banner cannot reach the console.
  std::cout.setstate(std::ios::badbit);
  EXPECT_THROW(Multi_open_detection(), std::runtime_error);
  std::cout.clear();
  EXPECT_TRUE(canTakeTurn(0ms));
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
