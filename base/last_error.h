#pragma once

#include <string>

// Throws the system's last error, errno (on Windows GetLastError()), as std::system_error
// with `what` before the system's own text.
[[noreturn]] void throwLastError(const std::string& what);
