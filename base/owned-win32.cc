#include "base/owned.h"

#include <windows.h>
#include <io.h>

bool HandleKind::isOpen(void* handle) { return handle && handle != INVALID_HANDLE_VALUE; }

// What a close reports is of no use here: a caller that must know closes what it releases.
void HandleKind::close(void* handle) { CloseHandle(handle); }

void DescriptorKind::close(int descriptor) { _close(descriptor); }

void SearchKind::close(void* search) { FindClose(search); }
