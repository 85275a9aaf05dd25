// Windows' calls of library_call.h: the steps of QuietStreams (library_call_platform.h), and the
// operations that are wholly the system's.

#include "tool/video/library_call.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "base/last_error.h"
#include "base/run_bound.h"
#include "tool/video/library_call_platform.h"

namespace {

uint64_t processorTime() {  // in 100 ns
  FILETIME creation, exit, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return 0;
  const auto ticks = [](FILETIME t) {
    return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  };
  return ticks(kernel) + ticks(user);
}

// Windows has no signal at a processor-time limit, and a job's limit ends the process without
// a word: a timer of the thread pool looks at the process's time instead.
void CALLBACK checkProcessorTime(void*, BOOLEAN) {
  if (processorTime() >= uint64_t{videoProcessorSeconds} * 10'000'000)
    endRunForOtherBound(processorTimeLine);
}

}  // namespace

OwnedDescriptor duplicateDescriptor(int descriptor) { return OwnedDescriptor(_dup(descriptor)); }

OwnedDescriptor openNullDevice() {
  OwnedDescriptor null(_open("NUL", _O_WRONLY | _O_BINARY));
  if (!null) throw std::system_error(errno, std::generic_category(), "cannot open NUL");
  return null;
}

// The C runtime's _dup2 of 1 and 2 also sets the process's standard handles.
void redirectDescriptor(int descriptor, int to) { _dup2(to, descriptor); }

void clearLibrarySettings() {
  std::vector<std::wstring> names;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) throwLastError("cannot read the environment");
  // NAME=value entries, each ended by a null; the block ends with an empty one. Entries whose
  // name starts with '=' are the command interpreter's folders of the drives.
  for (const wchar_t* entry = block; *entry; entry += std::wstring_view(entry).size() + 1) {
    const std::wstring_view text(entry);
    const std::wstring_view name = text.substr(0, text.find(L'=', 1));
    std::string ascii;
    for (wchar_t c : name) ascii += c < 0x80 ? static_cast<char>(c) : '?';
    if (isLibrarySetting(ascii, true)) names.emplace_back(name);
  }
  FreeEnvironmentStringsW(block);
  // The C runtime keeps a copy of its own, which OpenCV's getenv reads.
  for (const std::wstring& name : names) {
    _wputenv_s(name.c_str(), L"");
    SetEnvironmentVariableW(name.c_str(), nullptr);
  }
}

void boundVideoCall() {
  HANDLE timer = nullptr;
  if (!CreateTimerQueueTimer(&timer, nullptr, checkProcessorTime, nullptr, 50, 50,
                             WT_EXECUTEDEFAULT))
    throwLastError("cannot bound the processor time");
  // A job of the tool's own holds its memory; the tool may already be in its caller's job,
  // in which a job of its own nests. Where it cannot nest (a caller's job with UI limits;
  // Windows 7 nests none), the call goes on under the time bounds alone: the caller's job is
  // the caller's choice, and refusing every video would not change it.
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) throwLastError("cannot bound the memory");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  limits.ProcessMemoryLimit = videoMemoryBytes;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    throwLastError("cannot bound the memory");
  if (!AssignProcessToJobObject(job, GetCurrentProcess())) CloseHandle(job);
}
