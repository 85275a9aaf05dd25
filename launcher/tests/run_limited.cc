// Runs a program with the linked limited token of this process's elevated token, so that it
// starts without administrator rights, and passes its exit status on.
//   run_limited PROGRAM
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: run_limited PROGRAM\n", stderr);
    return 2;
  }
  HANDLE token = nullptr;
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
      !GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size)) {
    std::fprintf(stderr, "run_limited: no linked token (error %lu)\n", GetLastError());
    return 2;
  }
  std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessAsUserW(linked.LinkedToken, argv[1], commandLine.data(), nullptr, nullptr,
                            TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "run_limited: cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
