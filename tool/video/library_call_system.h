#pragma once

// What QuietStreams (library_call.cc) asks of the system: the steps that differ between POSIX
// (library_call-posix.cc) and Windows (library_call-win32.cc), on the C runtime's descriptors.
// Only those three include this.

#include "base/owned.h"

// A second descriptor of `descriptor`'s file, not inherited; empty when `descriptor` is closed.
OwnedDescriptor duplicateDescriptor(int descriptor);

// The null device, open for writing. Throws std::system_error when it cannot be opened.
OwnedDescriptor openNullDevice();

// Points `descriptor` to the file of `to`; on Windows the standard handles follow 1 and 2.
void redirectDescriptor(int descriptor, int to);
