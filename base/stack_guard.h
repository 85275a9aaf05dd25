#pragma once

// The stack protector's guard on Windows, where MinGW-w64's runtime has none
// (stack_guard-win32.cc; Linux's C library has its own), and the entries of our programs and
// modules, which seed it before their C runtime starts: program_entry-win32.cc and
// module_entry-win32.cc, one object each, as each goes on to the runtime's entry of its kind.
// The linker is pointed at them (ambrelux_options); nothing of ours calls them. Before an entry
// only the runtime's TLS callbacks run, which are built without the checks.

// Gives the guard of the program or module at `module` its random value. Only where no
// function that checks the guard has started: its check at the end would fail.
void seedStackGuard(const void* module);
