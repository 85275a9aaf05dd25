#pragma once

#include "base/owned.h"

// The platform's steps of QuietStreams (tool/video/library_call.h), in library_call-posix.cc and
// library_call-win32.cc, which also hold the calls that are wholly the system's.

// A duplicate of the C runtime's `descriptor`; empty where it is closed.
OwnedDescriptor duplicateDescriptor(int descriptor);

// The null device, open for writing. Throws std::system_error.
OwnedDescriptor openNullDevice();

// Points `descriptor` to what `to` points to.
void redirectDescriptor(int descriptor, int to);
