// Overflows a buffer on the stack on purpose, for the test of the checks that end a program
// then (stack_guard_test.py):
//   overflow stack         past an array, written byte by byte: the stack protector's check
//   overflow memcpy        past an array, by memcpy with a size known at run time: the
//                          fortified memcpy's check
//   overflow none          within the array, by both ways; prints the guard's value on Windows
//   overflow report CASE   (Windows) runs itself with CASE and prints its exit status in hex,
//                          of which Wine passes 8 bits on
// On Windows it runs unattended, as the tool does (base/unattended.h).
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <cstdint>

#include "base/unattended.h"

extern "C" uintptr_t __stack_chk_guard;
#endif

namespace {

constexpr size_t bufferSize = 16;

[[gnu::noinline]] void copyByBytes(const std::string& text) {
  char buffer[bufferSize];
  volatile char* to = buffer;
  for (size_t i = 0; i < text.size(); ++i) to[i] = text[i];
  std::printf("%.*s\n", static_cast<int>(bufferSize), buffer);
}

[[gnu::noinline]] void copyByMemcpy(const std::string& text) {
  char buffer[bufferSize];
  std::memcpy(buffer, text.data(), text.size());
  std::printf("%.*s\n", static_cast<int>(bufferSize), buffer);
}

int overflow(const std::string& kind) {
  if (kind == "none") {
    const std::string fits(bufferSize, 'a');
    copyByBytes(fits);
    copyByMemcpy(fits);
#ifdef _WIN32
    std::printf("guard %016llx\n", static_cast<unsigned long long>(__stack_chk_guard));
#endif
    return 0;
  }
  const std::string tooLong(4 * bufferSize, 'x');
  if (kind == "stack") copyByBytes(tooLong);
  if (kind == "memcpy") copyByMemcpy(tooLong);
  std::fputs("overflow: no check ended the program\n", stderr);
  return 1;
}

#ifdef _WIN32
int report(const wchar_t* kind) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" " + kind;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fputs("overflow: cannot run itself\n", stderr);
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  std::printf("status 0x%08lx\n", status);
  return 0;
}
#endif

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // As the tool runs: its filter of unhandled exceptions must let the checks' status through.
  runUnattended("overflow");
  if (argc == 3 && std::wstring(argv[1]) == L"report") return report(argv[2]);
  if (argc != 2) return 2;
  char kind[16];
  std::snprintf(kind, sizeof kind, "%ls", argv[1]);
  return overflow(kind);
}
#else
int main(int argc, char** argv) { return argc == 2 ? overflow(argv[1]) : 2; }
#endif
