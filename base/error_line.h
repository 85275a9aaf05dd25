#pragma once

#include <string_view>

// Writes `line` (UTF-8, one line) and a line end to standard error, as a person reads it: to a
// Windows console as its characters, through WriteConsoleW, since a console reads bytes in its
// own code page whatever the program's; to a file, a pipe or a POSIX terminal as UTF-8 bytes.
// Returns false when it could not be written whole.
bool writeErrorLine(std::string_view line);
