// A program's entry: the guard's seed, then the C runtime's own entry, which runs the
// constructors and main (see stack_guard.h).
#include <windows.h>

#include "base/stack_guard.h"

extern "C" int mainCRTStartup();

extern "C" int ambreluxProgramEntry() {
  seedStackGuard(GetModuleHandleW(nullptr));
  return mainCRTStartup();
}
