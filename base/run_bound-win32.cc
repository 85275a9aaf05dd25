#include "base/run_bound.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "base/last_error.h"

namespace {

// What the timer's callback needs, set before the timer starts: it may neither allocate nor
// wait for a lock that the run may hold.
RunClaim claim;
HANDLE boundStream = nullptr;
char boundText[256];
DWORD boundLength = 0;
UINT boundStatus = 1;
HANDLE timer = nullptr;

void CALLBACK endRun(void*, BOOLEAN) {
  if (!claim.claimForBound()) return;
  for (DWORD done = 0; done < boundLength;) {
    DWORD written = 0;
    if (!WriteFile(boundStream, boundText + done, boundLength - done, &written, nullptr) ||
        written == 0)
      break;
    done += written;
  }
  TerminateProcess(GetCurrentProcess(), boundStatus);
}

}  // namespace

void armRunBound(std::chrono::milliseconds limit, StandardStream stream, std::string_view text,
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
  boundLength = static_cast<DWORD>(std::min(text.size(), sizeof boundText - 1));
  std::memcpy(boundText, text.data(), boundLength);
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

bool claimRunEndForOtherBound() { return claim.claimForOtherBound(); }
