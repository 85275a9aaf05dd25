// The guard and the checks' failure: GCC's libssp has both, but seeds its guard from
// CryptGenRandom in a constructor, which loads the crypto provider's DLLs before a program
// keeps the DLL search to System32. Defined here, they keep libssp's ssp.o out of the link;
// its fortified functions (__memcpy_chk, ...) come from its archive and fail through
// __chk_fail below.
#include "base/stack_guard.h"

#include <windows.h>
#include <intrin.h>

#include <cstdint>

extern "C" {

// What a protected function keeps at its start and compares at its end.
uintptr_t __stack_chk_guard;

[[noreturn]] void __stack_chk_fail();
[[noreturn]] void __cdecl __chk_fail();

}  // extern "C"

namespace {

// With STATUS_STACK_BUFFER_OVERRUN, Windows' own status for a failed check of either kind.
[[noreturn]] void failCheck() {
  // Windows 8 and later end the process at once, with no handler run, and report it.
  if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE))
    asm volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE));
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_STACK_BUFFER_OVERRUN));
  __builtin_unreachable();
}

// The processor's random number, or 0 where it has no generator.
[[gnu::target("rdrnd")]] uint64_t rdrand() {
  int info[4];
  __cpuid(info, 1);
  if (!(info[2] & (1 << 30))) return 0;
  unsigned long long value;
  for (int i = 0; i < 10; ++i)
    if (__builtin_ia32_rdrand64_step(&value)) return value;
  return 0;
}

}  // namespace

[[noreturn]] void __stack_chk_fail() { failCheck(); }
[[noreturn]] void __cdecl __chk_fail() { failCheck(); }

// The guard's randomness: the processor's generator (RDRAND, where there is one), mixed with
// what differs from run to run and kernel32 gives without loading any DLL: the time, the
// performance counter, the process's and thread's ids, and two addresses that ASLR chooses
// (the module's and the stack's). No system generator: ADVAPI32's and BCRYPT's load the
// crypto DLLs, at this point from the program's folder.
void seedStackGuard(const void* module) {
  FILETIME time;
  GetSystemTimeAsFileTime(&time);
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const uint64_t parts[] = {
      rdrand(),
      uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime,
      static_cast<uint64_t>(counter.QuadPart),
      uint64_t{GetCurrentProcessId()} << 32 | GetCurrentThreadId(),
      GetTickCount64(),
      reinterpret_cast<uintptr_t>(module),
      reinterpret_cast<uintptr_t>(&time),
  };
  // splitmix64's steps over the parts, so that each bit of each part moves the whole guard.
  uint64_t guard = 0;
  for (const uint64_t part : parts) {
    guard = (guard ^ part) + 0x9e3779b97f4a7c15;
    guard = (guard ^ (guard >> 30)) * 0xbf58476d1ce4e5b9;
    guard = (guard ^ (guard >> 27)) * 0x94d049bb133111eb;
    guard ^= guard >> 31;
  }
  // A zero low byte, as glibc's guard has: no string copy can write the guard over itself.
  __stack_chk_guard = guard & ~uint64_t{0xff};
}
