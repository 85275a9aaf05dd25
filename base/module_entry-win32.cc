// A module's entry: the guard's seed when it is loaded, then the C runtime's own entry, which
// runs the constructors (see stack_guard.h). The module's guard is its own: the program's is
// not seen by code linked into the module.
#include <windows.h>

#include "base/stack_guard.h"

extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE, DWORD, void*);

extern "C" BOOL WINAPI ambreluxModuleEntry(HINSTANCE module, DWORD reason, void* reserved) {
  if (reason == DLL_PROCESS_ATTACH) seedStackGuard(module);
  return DllMainCRTStartup(module, reason, reserved);
}
