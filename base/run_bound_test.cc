#include "base/run_bound.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Points standard output to what takes no write, as a full disk or a closed pipe would.
void takeNoWriteOnStandardOutput() {
#ifdef _WIN32
  _dup2(_open("NUL", _O_RDONLY), 1);  // sets the process's standard output too
#else
  dup2(open("/dev/null", O_RDONLY), 1);
#endif
}

TEST(RunClaim, TheFirstToClaimEndsTheRun) {
  enum Step { arm, bound, run, other };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<bool> claims;  // what each claim returned, in order
  };
  const Case cases[] = {
      {"the bound first", {arm, bound, run, bound}, {true, false, false}},
      {"the run first", {arm, run, bound, run}, {true, false, true}},
      {"never armed", {bound, run}, {false, true}},
      {"armed again after the run's claim", {arm, run, arm, bound, run}, {true, true, false}},
      {"the other bound first", {arm, other, bound, run, other}, {true, false, false, false}},
      {"the other bound, never armed", {other, run}, {true, false}},
      {"the other bound after the bound", {arm, bound, other}, {true, false}},
      {"the other bound after the run", {arm, run, other, bound}, {true, false, false}},
      {"the other bound after the run, never armed", {run, other}, {true, false}},
  };
  for (const Case& c : cases) {
    RunClaim claim;
    std::vector<bool> claims;
    for (const Step step : c.steps) {
      if (step == arm) claim.arm();
      if (step == bound) claims.push_back(claim.claimForBound());
      if (step == run) claims.push_back(claim.claimForRun());
      if (step == other) claims.push_back(claim.claimForOtherBound());
    }
    EXPECT_EQ(claims, c.claims) << c.what;
  }
}

TEST(RunBound, EndsARunThatWaitsWithItsTextAndStatus) {
  // A sleep spends no processor time: only the clock ends it.
  EXPECT_EXIT(
      {
        armRunBound(100ms, StandardStream::error, "the bound's own line", 3);
        std::this_thread::sleep_for(60s);
      },
      testing::ExitedWithCode(3), "the bound's own line");
}

TEST(RunBound, EndsWithStatusOneWhereItsLineCannotBeWritten) {
  EXPECT_EXIT(
      {
        takeNoWriteOnStandardOutput();
        armRunBound(100ms, StandardStream::output, "0", 0);
        std::this_thread::sleep_for(60s);
      },
      testing::ExitedWithCode(1), "");
}

TEST(BoundLine, TakesTheLineCutToItsLongestAndTheEnd) {
  const BoundLine shortLine("0", "\r\n");
  EXPECT_EQ(std::string(shortLine.text, shortLine.length), "0\r\n");
  const BoundLine longLine(std::string(300, 'x'), "\n");
  EXPECT_EQ(std::string(longLine.text, longLine.length),
            std::string(BoundLine::kLongest, 'x') + "\n");
}

TEST(RunBound, NeverEndsARunOnceDisarmed) {
  EXPECT_EXIT(
      {
        { const RunBound bound(100ms, StandardStream::error, "the bound's own line", 3); }
        std::this_thread::sleep_for(500ms);
        std::fputs("the run's own end\n", stderr);
        std::exit(4);
      },
      testing::ExitedWithCode(4), "^the run's own end\n$");
}

}  // namespace
