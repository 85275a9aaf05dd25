#include "start_sequence.h"

#include <gtest/gtest.h>

#include "probes.h"

namespace {

using namespace std::chrono_literals;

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
