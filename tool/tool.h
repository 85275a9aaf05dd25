#pragma once

#include <iosfwd>
#include <span>
#include <string>

// One run of the tool: takes `inputpath` and `opt` from `args` (the arguments after the
// program name), runs the operation that `opt` names and returns the exit status.
// A failure that no operation handles, an answer that cannot be written among them, becomes one
// line on standard error and the status 1.
int runTool(std::span<const std::string> args, std::ostream& out);
