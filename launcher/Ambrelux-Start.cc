// Ambrelux-Start: sets up its console, refuses to start Ambrelux twice, and starts it from the
// GUI folder, or asks for administrator rights when its own folder is not writable.
#include "start_sequence.h"

// No arguments are read: the elevated relaunch passes one that means nothing.
#ifdef _WIN32
int wmain() { return runLauncher(); }
#else
int main() { return runLauncher(); }
#endif
