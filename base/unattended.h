#pragma once

// Windows: for a program whose caller waits for its answer, with nobody to click a dialog away.
// No box for a drive without media, a damaged module or a file that is not found (the calls
// fail instead), no window of Windows Error Reporting, and an exception that nothing handles
// ends the program with the line "PROGRAM: unexpected exception 0xCODE" on the standard error
// of this moment (where the run points it later does not matter) and the status 1. The stack
// guard's failure keeps its own status, STATUS_STACK_BUFFER_OVERRUN: it ends the process by a
// fast fail, which runs no handler, or by TerminateProcess (stack_guard-win32.cc), never through
// the filter. `program` must live to the end of the run; for the process's entry, first.
void runUnattended(const char* program);
