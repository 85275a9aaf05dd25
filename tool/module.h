#pragma once

#include <string_view>

// The tool's own shared libraries ("modules") keep heavy dependencies out of the start-up of
// the operations that do not need them. A module lies in the tool's own folder and is loaded
// from there by absolute path, never through a search path; it stays loaded until the run ends.

// The file name of module `name` on this platform: "name.so" or "name.dll".
std::string moduleFileName(std::string_view name);

// Loads module `name` and returns the address of its C function `symbol`.
// Throws std::runtime_error, naming the module's path, when either cannot be had.
void* moduleSymbol(std::string_view name, const char* symbol);
