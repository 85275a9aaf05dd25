// Ambrelux-Start: sets up its console, refuses to start Ambrelux twice, and starts it from the
// GUI folder, or asks for administrator rights when its own folder is not writable.
#include <string>
#include <vector>

#include "launcher/start_sequence.h"

// The arguments are read only for the mark of the elevated relaunch.
#ifdef _WIN32
#include <windows.h>

#include <iostream>

#include "base/utf8.h"

int wmain(int argc, wchar_t** argv) {
  // What Windows loads for the launcher from here on (the shell's and the console's libraries)
  // comes from System32, never from the launcher's folder, where anyone may have put a DLL.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    std::cerr << "Ambrelux-Start: cannot keep the DLL search to System32\n";
    return 1;
  }
  // No "No Disk" or "Bad Image" box, no error reporting's dialog, holds the launcher. Its own
  // thread only: a process's mode is inherited by the command interpreter and by Ambrelux.
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX,
                     nullptr);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(utf8FromWide(argv[i]));
  return runLauncher(arguments);
}
#else
#include <csignal>

int main(int argc, char** argv) {
  // A standard output that no one reads then fails the write, as on Windows, and the start
  // sequence takes that as any other failure, rather than the launcher dying before Ambrelux
  // starts. What the launcher starts gets the default back.
  std::signal(SIGPIPE, SIG_IGN);
  return runLauncher(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
