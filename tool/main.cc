// Ambrelux-Tool: prints one fact about a video or an animated image, or downloads the
// update information, as the operation word in its second argument says.
#include <iostream>
#include <string>
#include <vector>

#include "tool.h"

#ifdef _WIN32
#include <windows.h>

#include "base/utf8.h"

int wmain(int argc, wchar_t** argv) {
  // What Windows loads for the tool from here on (the libraries that WinHTTP, loaded at the
  // first download, and the video module need) comes from System32, never from the tool's
  // folder or the working folder, where anyone may have put a DLL of that name.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    std::cerr << "Ambrelux-Tool: cannot keep the DLL search to System32\n";
    return 1;
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8FromWide(argv[i]));
  return runTool(args, std::cout);
}
#else
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return runTool(args, std::cout);
}
#endif
