// Ambrelux-Tool: prints one fact about a video or an animated image, or downloads the
// update information, as the operation word in its second argument says.
#include <iostream>
#include <string>
#include <vector>

#include "tool/tool.h"

#ifdef _WIN32
#include <windows.h>

#include "base/unattended.h"
#include "base/utf8.h"

int wmain(int argc, wchar_t** argv) {
  // Ambrelux waits for the line: nothing may wait for a click instead.
  runUnattended("Ambrelux-Tool");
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
#include <fcntl.h>
#include <signal.h>

namespace {

// A standard stream that the caller closed stays taken, by the null device opened for reading
// alone: no file that the tool opens later gets its number (and a write meant for the stream
// lands in it), and a write to it fails, as one to a closed stream does.
void holdClosedStandardStreams() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor)
    if (fcntl(descriptor, F_GETFD) < 0) open("/dev/null", O_RDONLY);
}

}  // namespace

int main(int argc, char** argv) {
  holdClosedStandardStreams();
  // An answer that a closed pipe cannot take is a failed write, reported, not a silent end.
  signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return runTool(args, std::cout);
}
#endif
