// Runs a program without administrator rights and passes its exit status on:
//   run_limited PROGRAM [PARAMETERS...]
// The parameters follow the quoted program in its command line as they are, unquoted, each
// after one blank: as ShellExecuteW passes its parameters.
// Only a full token is lowered, to the limited token linked to it (Wine 8 starts every process
// with an administrator's full token); a limited one (Wine 10's, as Windows gives an
// administrator) or one without a link is the program's as it is.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: run_limited PROGRAM [PARAMETERS...]\n", stderr);
    return 2;
  }
  HANDLE token = nullptr;
  TOKEN_ELEVATION_TYPE type{};
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
      !GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size) ||
      (type == TokenElevationTypeFull &&
       !GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size))) {
    std::fprintf(stderr, "run_limited: cannot read the token (error %lu)\n", GetLastError());
    return 2;
  }
  std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
  for (int i = 2; i < argc; ++i) commandLine += L" " + std::wstring(argv[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started =
      linked.LinkedToken
          ? CreateProcessAsUserW(linked.LinkedToken, argv[1], commandLine.data(), nullptr, nullptr,
                                 TRUE, 0, nullptr, nullptr, &startup, &process)
          : CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &process);
  if (!started) {
    std::fprintf(stderr, "run_limited: cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
