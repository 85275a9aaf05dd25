// Serves the named pipe \\.\pipe\NAME and sends nothing: each client that connects is held
// until standard input ends, and a new instance waits for the next. Says "listening" on
// standard output once the first instance waits.
//   pipe_server NAME
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: pipe_server NAME\n", stderr);
    return 2;
  }
  const std::wstring name = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  std::thread serve([&] {
    for (bool first = true;; first = false) {
      const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                           PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
      if (pipe == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "pipe_server: cannot create the pipe (%lu)\n", GetLastError());
        std::exit(1);
      }
      if (first) {
        std::puts("listening");
        std::fflush(stdout);
      }
      ConnectNamedPipe(pipe, nullptr);  // the instance stays open, silent
    }
  });
  serve.detach();
  while (std::getchar() != EOF) {
  }
  return 0;
}
