#pragma once

#include <string>
#include <system_error>

// Throws the system's last error, errno (on Windows GetLastError()), as std::system_error
// with `what` before the system's own text.
[[noreturn]] void throwLastError(const std::string& what);

// Whether `error`, thrown by an open, says that nothing is at the path: no such file, or a
// folder on the way that is not there.
bool namesNothing(const std::system_error& error);
