#include "base/run_bound.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "base/last_error.h"

namespace {

// What the handlers need, set before the timer starts: they may neither allocate nor lock.
RunClaim claim;
int boundStream = -1;
BoundLine boundLine;
int boundStatus = 1;

// Writes `line` to the bound's stream and ends the process with the bound's status, or with 1
// where the line cannot be written.
[[noreturn]] void endWith(const BoundLine& line) {
  size_t done = 0;
  while (done < line.length) {
    const ssize_t written = write(boundStream, line.text + done, line.length - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  _exit(done == line.length ? boundStatus : 1);
}

void endRun(int) {
  if (claim.claimForBound()) endWith(boundLine);
}

void setTimer(std::chrono::milliseconds limit) {
  const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(microseconds / 1'000'000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(microseconds % 1'000'000);
  if (setitimer(ITIMER_REAL, &timer, nullptr) != 0) throwLastError("cannot bound the time");
}

}  // namespace

void armRunBound(std::chrono::milliseconds limit, StandardStream stream, std::string_view line,
                 int status) {
  disarmRunBound();
  if (boundStream >= 0) close(boundStream);
  // A copy of the stream of this moment: what the run points it to later does not matter.
  boundStream =
      fcntl(stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  boundLine = BoundLine(line, "\n");
  boundStatus = status;
  struct sigaction action {};
  action.sa_handler = endRun;
  action.sa_flags = SA_RESTART;  // a disarmed bound's signal interrupts no call
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGALRM, &action, nullptr) != 0) throwLastError("cannot catch SIGALRM");
  // The caller's mask, which a program inherits, may hold it back.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  claim.arm();
  setTimer(limit);
}

void disarmRunBound() {
  if (claim.claimForRun()) {
    setTimer(std::chrono::milliseconds(0));  // a zero time stops the timer
    return;
  }
  // The handler runs on another thread and ends the process.
  for (;;) pause();
}

void endRunForOtherBound(std::string_view line) {
  if (claim.claimForOtherBound()) endWith(BoundLine(line, "\n"));
}
