#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string_view>

// A bound on the run's elapsed time, for an operation whose caller waits for its line: a read
// that blocks (an unreachable share, a file that the system first downloads, a virus scanner
// holding a module) spends no processor time, so only the clock can end it.

enum class StandardStream { output, error };

// Which ends the run, the bound, a bound of the run's own on another clock, or the run itself:
// the first to claim it. Lock-free, so that a signal handler or a timer's thread may claim while
// the run goes on.
class RunClaim {
 public:
  // From now on the bound may claim too.
  void arm() { state_.store(armed); }
  // True where the bound is armed and nothing has claimed first; then the others' claims fail.
  bool claimForBound() { return claimFrom({armed}, fired); }
  // True unless a bound has claimed first; then the bounds' claims fail until it is armed again.
  bool claimForRun() { return claimFrom({unarmed, armed, disarmed}, disarmed); }
  // True unless the bound or the run has claimed first; then theirs fail.
  bool claimForOtherBound() { return claimFrom({unarmed, armed}, fired); }

 private:
  enum { unarmed, armed, fired, disarmed };
  // Moves the state from any of `from` to `to`: false where it was none of them.
  bool claimFrom(std::initializer_list<int> from, int to) {
    int expected = state_.load();
    while (std::find(from.begin(), from.end(), expected) != from.end())
      if (state_.compare_exchange_weak(expected, to)) return true;
    return false;
  }
  std::atomic<int> state_{unarmed};
  static_assert(std::atomic<int>::is_always_lock_free);
};

// A line that ends the run, with its end, where a handler that may not allocate writes it from.
struct BoundLine {
  static constexpr size_t kLongest = 250;  // the most of the line that is kept
  BoundLine() = default;
  BoundLine(std::string_view line, std::string_view end) {
    line = line.substr(0, kLongest);
    std::copy(line.begin(), line.end(), text);
    std::copy(end.begin(), end.end(), text + line.size());
    length = line.size() + end.size();
  }
  char text[kLongest + 2] = {};
  size_t length = 0;
};

// After `limit` of elapsed time from now, unless disarmRunBound comes first, the run ends
// whatever it is doing: the one line `line` (copied now, cut to BoundLine::kLongest bytes) goes
// with the platform's line end to `stream` as it is at this moment, wherever the stream points
// later, and the process ends with `status`, or with 1 where the line cannot be written, as a run
// whose answer is lost ends. One bound at a time; a new one replaces the last. Throws
// std::system_error when the system gives no timer.
void armRunBound(std::chrono::milliseconds limit, StandardStream stream, std::string_view line,
                 int status);

// From its return on, the bound never ends the run; once more, it does nothing. Where the bound
// has already begun to end it, does not return: the run ends as the bound says.
void disarmRunBound();

// For a bound of the run's own on another clock (the video call's processor time), from the
// handler that ends the run, while the bound is armed: where neither the bound nor the run's
// disarmRunBound has claimed the end first, the run ends as the bound would, with `line` in
// place of the bound's; else returns, leaving the run to them. Neither allocates nor locks.
void endRunForOtherBound(std::string_view line);

// The bound, armed for the object's lifetime, or until disarmRunBound.
class RunBound {
 public:
  RunBound(std::chrono::milliseconds limit, StandardStream stream, std::string_view line,
           int status) {
    armRunBound(limit, stream, line, status);
  }
  ~RunBound() { disarmRunBound(); }
  RunBound(const RunBound&) = delete;
  RunBound& operator=(const RunBound&) = delete;
};
