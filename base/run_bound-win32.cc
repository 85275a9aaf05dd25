#include "base/run_bound.h"

#include <windows.h>

#include <algorithm>

#include "base/last_error.h"

namespace {

// What the callbacks need, set before the timer starts: they may neither allocate nor wait for
// a lock that the run may hold.
RunClaim claim;
HANDLE boundStream = nullptr;
BoundLine boundLine;
UINT boundStatus = 1;
HANDLE timer = nullptr;

// Writes `line` to the bound's stream and ends the process with the bound's status, or with 1
// where the line cannot be written.
void endWith(const BoundLine& line) {
  size_t done = 0;
  while (done < line.length) {
    DWORD written = 0;
    if (!WriteFile(boundStream, line.text + done, static_cast<DWORD>(line.length - done), &written,
                   nullptr) ||
        written == 0)
      break;
    done += written;
  }
  TerminateProcess(GetCurrentProcess(), done == line.length ? boundStatus : 1);
}

void CALLBACK endRun(void*, BOOLEAN) {
  if (claim.claimForBound()) endWith(boundLine);
}

}  // namespace

void armRunBound(std::chrono::milliseconds limit, StandardStream stream, std::string_view line,
                 int status) {
  disarmRunBound();
  if (boundStream) CloseHandle(boundStream);
  // A copy of the stream of this moment: what the run points it to later (the C runtime's
  // _dup2 of 1 and 2 sets the process's standard handles) does not matter.
  const HANDLE current =
      GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (!DuplicateHandle(GetCurrentProcess(), current, GetCurrentProcess(), &boundStream, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    boundStream = nullptr;
  boundLine = BoundLine(line, "\r\n");
  boundStatus = static_cast<UINT>(status);
  claim.arm();
  const auto milliseconds =
      static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, MAXDWORD - 1));
  if (!CreateTimerQueueTimer(&timer, nullptr, endRun, nullptr, milliseconds, 0,
                             WT_EXECUTEONLYONCE)) {
    claim.claimForRun();
    throwLastError("cannot bound the time");
  }
}

void disarmRunBound() {
  if (claim.claimForRun()) {
    // Without waiting for a callback that runs: it finds the claim taken and does nothing.
    if (timer) DeleteTimerQueueTimer(nullptr, timer, nullptr);
    timer = nullptr;
    return;
  }
  // The callback runs on a thread of the pool and ends the process.
  for (;;) Sleep(INFINITE);
}

void endRunForOtherBound(std::string_view line) {
  if (claim.claimForOtherBound()) endWith(BoundLine(line, "\r\n"));
}
