// Ambrelux-Start: sets up its console, refuses to start Ambrelux twice, and starts it from the
// GUI folder, or asks for administrator rights when its own folder is not writable.
#include "start_sequence.h"

// No arguments are read: the elevated relaunch passes one that means nothing.
#ifdef _WIN32
#include <windows.h>

#include <iostream>

int wmain() {
  // What Windows loads for the launcher from here on (the shell's and the console's libraries)
  // comes from System32, never from the launcher's folder, where anyone may have put a DLL.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    std::cerr << "Ambrelux-Start: cannot keep the DLL search to System32\n";
    return 1;
  }
  return runLauncher();
}
#else
#include <csignal>

int main() {
  // A standard output that no one reads then fails the write, as on Windows, and the start
  // sequence takes that as any other failure, rather than the launcher dying before Ambrelux
  // starts. What the launcher starts gets the default back.
  std::signal(SIGPIPE, SIG_IGN);
  return runLauncher();
}
#endif
