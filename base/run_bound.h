#pragma once

#include <atomic>
#include <chrono>
#include <string_view>

// A bound on the run's elapsed time, for an operation whose caller waits for its line: a read
// that blocks (an unreachable share, a file that the system first downloads, a virus scanner
// holding a module) spends no processor time, so only the clock can end it.

enum class StandardStream { output, error };

// Which of the two ends the run, the bound or the run itself: the first to claim it. Lock-free,
// so that a signal handler or a timer's thread may claim while the run goes on.
class RunClaim {
 public:
  // From now on either may claim.
  void arm() { state_.store(armed); }
  // True where the bound is armed and the run has not claimed first; then the run's claim fails.
  bool claimForBound() {
    int expected = armed;
    return state_.compare_exchange_strong(expected, fired);
  }
  // True unless the bound has claimed first; then the bound's claim fails until it is armed again.
  bool claimForRun() {
    int expected = armed;
    return state_.compare_exchange_strong(expected, disarmed) || expected != fired;
  }

 private:
  enum { unarmed, armed, fired, disarmed };
  std::atomic<int> state_{unarmed};
  static_assert(std::atomic<int>::is_always_lock_free);
};

// After `limit` of elapsed time from now, unless disarmRunBound comes first, the run ends
// whatever it is doing: `text` (copied now, at most 255 bytes) goes to `stream` as it is at this
// moment, wherever the stream points later, and the process ends with `status`. One bound at a
// time; a new one replaces the last. Throws std::system_error when the system gives no timer.
void armRunBound(std::chrono::milliseconds limit, StandardStream stream, std::string_view text,
                 int status);

// From its return on, the bound never ends the run; once more, it does nothing. Where the bound
// has already begun to end it, does not return: the run ends as the bound says.
void disarmRunBound();

// The bound, armed for the object's lifetime, or until disarmRunBound.
class RunBound {
 public:
  RunBound(std::chrono::milliseconds limit, StandardStream stream, std::string_view text,
           int status) {
    armRunBound(limit, stream, text, status);
  }
  ~RunBound() { disarmRunBound(); }
  RunBound(const RunBound&) = delete;
  RunBound& operator=(const RunBound&) = delete;
};
