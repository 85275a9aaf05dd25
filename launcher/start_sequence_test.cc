#include "start_sequence.h"

#include <gtest/gtest.h>

#include "probes.h"

namespace {

using namespace std::chrono_literals;

// Needs no "Ambrelux.exe" running: the build's tests that start one hold the same lock.
TEST(WaitForAmbrelux, GivesUpAfterTheBound) {
  ASSERT_TRUE(judgeprocess("Ambrelux.exe"));
  EXPECT_THROW(waitForAmbrelux(200ms), AmbreluxDidNotStart);
}

}  // namespace
