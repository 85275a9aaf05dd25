#pragma once

#include <string>

// The tool's two arguments: taken from the process's arguments once, before any operation
// runs, and passed read-only to the operation that needs them. Text is UTF-8 on every platform.
struct CommandLine {
  std::string inputpath;  // a video, an image or a folder, as the operation word says
  std::string opt;        // the operation word
};
