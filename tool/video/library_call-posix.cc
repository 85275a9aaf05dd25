// POSIX's calls of library_call.h: the steps of QuietStreams (library_call_platform.h), and the
// operations that are wholly the system's.

#include "tool/video/library_call.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "base/last_error.h"
#include "base/run_bound.h"
#include "tool/video/library_call_platform.h"

extern char** environ;

namespace {

void outOfProcessorTime(int) { endRunForOtherBound(processorTimeLine); }

// Lowers `resource`'s limits to `soft` and `hard`; a limit already lower stays.
void lowerLimit(int resource, rlim_t soft, rlim_t hard, const char* what) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0) throwLastError(what);
  limit.rlim_max = std::min(limit.rlim_max, hard);
  limit.rlim_cur = std::min({limit.rlim_cur, soft, limit.rlim_max});
  if (setrlimit(resource, &limit) != 0) throwLastError(what);
}

}  // namespace

OwnedDescriptor duplicateDescriptor(int descriptor) {
  return OwnedDescriptor(fcntl(descriptor, F_DUPFD_CLOEXEC, 3));
}

OwnedDescriptor openNullDevice() {
  OwnedDescriptor null(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null) throwLastError("cannot open /dev/null");
  return null;
}

void redirectDescriptor(int descriptor, int to) { dup2(to, descriptor); }

void clearLibrarySettings() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (isLibrarySetting(name, false)) names.emplace_back(name);
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}

void boundVideoCall() {
  struct sigaction action {};
  action.sa_handler = outOfProcessorTime;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGXCPU, &action, nullptr) != 0) throwLastError("cannot catch SIGXCPU");
  // The system ends the run at the hard limit, should the handler not.
  lowerLimit(RLIMIT_CPU, videoProcessorSeconds, videoProcessorSeconds + 1,
             "cannot bound the processor time");
#ifndef AMBRELUX_SANITIZE  // AddressSanitizer's shadow memory counts as data
  // The data limit counts the memory written to (the heap, threads' stacks), not the address
  // space that the allocator only reserves.
  lowerLimit(RLIMIT_DATA, videoMemoryBytes, videoMemoryBytes, "cannot bound the memory");
#endif
}
