#include "platform.h"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <memory>
#include <system_error>

namespace {

// Set by the console control handler, which Windows runs on a thread of its own.
volatile LONG interrupted = 0;
HANDLE interruptEvent = nullptr;
// The mutex that holds the launcher's turn while it has one.
HANDLE turn = nullptr;

BOOL WINAPI onControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&interrupted, 1);
  SetEvent(interruptEvent);
  return TRUE;
}

[[noreturn]] void throwLastError(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Never fails: a lone surrogate becomes U+FFFD.
std::string utf8(std::wstring_view text) {
  const int length = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
  return result;
}

// The TOKEN_USER of this process's token; null when it cannot be read.
std::unique_ptr<unsigned char[]> tokenUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  const Handle owner(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto user = std::make_unique<unsigned char[]>(size);
  if (!GetTokenInformation(token, TokenUser, user.get(), size, &size)) return nullptr;
  return user;
}

}  // namespace

void watchInterrupts() {
  interruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!interruptEvent || !SetConsoleCtrlHandler(onControl, TRUE))
    throwLastError("cannot watch for interrupts");
}

void checkInterrupt() {
  if (InterlockedCompareExchange(&interrupted, 0, 0)) throw Interrupted();
}

void pause(std::chrono::milliseconds duration) {
  checkInterrupt();
  const DWORD milliseconds = static_cast<DWORD>(duration.count());
  if (interruptEvent)
    WaitForSingleObject(interruptEvent, milliseconds);
  else
    Sleep(milliseconds);
  checkInterrupt();
}

void runCommand(std::string_view line) {
  // The fixed command lines are ASCII.
  const std::wstring command(line.begin(), line.end());
  _wsystem(command.c_str());
}

void forEachExecutableName(const std::function<bool(std::string_view name)>& visit) {
  // One snapshot holds every process's name: no query per process.
  const HANDLE taken = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (taken == INVALID_HANDLE_VALUE) throwLastError("cannot list the processes");
  const Handle snapshot(taken);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(taken, &entry); more; more = Process32NextW(taken, &entry)) {
    // A process that is still being made has no name yet (seen under Wine): none to read.
    if (entry.szExeFile[0] == L'\0') continue;
    if (!visit(utf8(entry.szExeFile))) return;
  }
  if (GetLastError() != ERROR_NO_MORE_FILES) throwLastError("cannot list the processes");
}

// A mutex of the logon session's namespace, which the elevated relaunch shares. Its handle is
// not inheritable, so neither the command interpreter, Ambrelux nor the relaunch holds it;
// Windows abandons it when the process ends, and an abandoned turn is taken over.
bool takeTurn(std::chrono::milliseconds bound) {
  // The user may wait for the mutex and release it, whichever token made it: an elevated
  // token's default grants the user nothing, and a limited launcher could not wait.
  const std::unique_ptr<unsigned char[]> user = tokenUser();
  if (!user) return false;
  constexpr DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE;
  alignas(DWORD) unsigned char acl[aclSize];
  const auto list = reinterpret_cast<ACL*>(acl);
  const DWORD rights = SYNCHRONIZE | MUTEX_MODIFY_STATE;
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeAcl(list, sizeof acl, ACL_REVISION) ||
      !AddAccessAllowedAce(list, ACL_REVISION, rights,
                           reinterpret_cast<const TOKEN_USER*>(user.get())->User.Sid) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  const HANDLE mutex = CreateMutexExW(&attributes, L"Local\\Ambrelux-Start", 0, rights);
  if (!mutex) return false;
  const HANDLE waits[] = {mutex, interruptEvent};
  const DWORD waited = WaitForMultipleObjects(interruptEvent ? 2 : 1, waits, FALSE,
                                              static_cast<DWORD>(bound.count()));
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED_0) {
    turn = mutex;
    return true;
  }
  CloseHandle(mutex);
  checkInterrupt();
  return false;
}

void endTurn() {
  if (!turn) return;
  ReleaseMutex(turn);
  CloseHandle(turn);
  turn = nullptr;
}

std::filesystem::path ownProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throwLastError("cannot find the launcher's own path");
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void deleteFile(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) throwLastError("cannot delete " + utf8(path.native()));
}

bool isElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const Handle owner(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated;
}

void relaunchElevated() {
  const std::wstring self = ownProgramPath().native();
  ShellExecuteW(nullptr, L"runas", self.c_str(), self.c_str(), nullptr, SW_SHOWNORMAL);
}
