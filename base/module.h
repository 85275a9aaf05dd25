#pragma once

#include <string>
#include <string_view>

// The tool's own shared libraries ("modules") keep heavy dependencies out of the start-up of
// the operations that do not need them. A module lies in the tool's own folder and is loaded
// from there by absolute path, never through a search path; it stays loaded until the run ends.
// Each module's interface names it and its entry, the C function that the tool calls in it.

// The file name of module `name` on this platform: "name.so" or "name.dll".
std::string moduleFileName(std::string_view name);

// Marks a module's entry in the module's source, where it is the one function that the module
// shows (the modules' code is hidden by default).
#ifdef _WIN32
#define AMBRELUX_MODULE_ENTRY extern "C" __declspec(dllexport)
#else
#define AMBRELUX_MODULE_ENTRY extern "C" [[gnu::visibility("default")]]
#endif

// Loads module `name` and returns the address of its C function `symbol`.
// Throws std::runtime_error, naming the module's path, when either cannot be had.
void* moduleSymbol(std::string_view name, const char* symbol);
