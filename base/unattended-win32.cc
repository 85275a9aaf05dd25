#include "base/unattended.h"

#include <windows.h>

// Kernel32's since Windows Vista; MinGW-w64's werapi.h has it only for a newer _WIN32_WINNT than
// the build's, and has no WER_FAULT_REPORTING_NO_UI.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);

namespace {

constexpr DWORD werFaultReportingNoUi = 0x20;

const char* programName = "";
HANDLE reportStream = nullptr;

// Appends `text` to the line at `end`, which `last` bounds; returns the new end.
char* append(char* end, const char* last, const char* text) {
  while (*text && end < last) *end++ = *text++;
  return end;
}

// The filter runs on the thread that failed, whose stack or heap may be what failed: it
// allocates nothing and calls nothing of the C runtime's.
LONG WINAPI endOnUnhandledException(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  char line[160];
  const char* last = line + sizeof line - 2;
  char* end = append(line, last, programName);
  end = append(end, last, ": unexpected exception 0x");
  for (int shift = 28; shift >= 0 && end < last; shift -= 4)
    *end++ = "0123456789abcdef"[(code >> shift) & 0xf];
  *end++ = '\r';
  *end++ = '\n';
  DWORD written = 0;
  WriteFile(reportStream, line, static_cast<DWORD>(end - line), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void runUnattended(const char* program) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  WerSetFlags(werFaultReportingNoUi);
  programName = program;
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(),
                       &reportStream, 0, FALSE, DUPLICATE_SAME_ACCESS))
    reportStream = nullptr;
  SetUnhandledExceptionFilter(endOnUnhandledException);
}
