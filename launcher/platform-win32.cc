#include "platform.h"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <memory>

#include "base/last_error.h"
#include "base/owned.h"
#include "base/program_path.h"
#include "base/utf8.h"

namespace {

// Set by the console control handler, which Windows runs on a thread of its own.
volatile LONG interrupted = 0;
HANDLE interruptEvent = nullptr;

BOOL WINAPI onControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&interrupted, 1);
  SetEvent(interruptEvent);
  return TRUE;
}

// The TOKEN_USER of this process's token; null when it cannot be read.
std::unique_ptr<unsigned char[]> tokenUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  const OwnedHandle owner(token);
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
  const OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) throwLastError("cannot list the processes");
  const HANDLE taken = snapshot.get();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(taken, &entry); more; more = Process32NextW(taken, &entry)) {
    // A process that is still being made has no name yet (seen under Wine): none to read.
    if (entry.szExeFile[0] == L'\0') continue;
    if (!visit(utf8FromWide(entry.szExeFile))) return;
  }
  if (GetLastError() != ERROR_NO_MORE_FILES) throwLastError("cannot list the processes");
}

// The handle is not inheritable: neither the command interpreter, Ambrelux nor the relaunch
// holds the mutex. One abandoned by a process that ended is taken over.
LauncherLock takeLauncherLock(std::chrono::milliseconds bound) {
  // The user may wait for the mutex and release it, whichever token made it: an elevated
  // token's default grants the user nothing, and a limited launcher could not wait.
  const std::unique_ptr<unsigned char[]> user = tokenUser();
  if (!user) return LauncherLock();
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
    return LauncherLock();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  OwnedHandle mutex(CreateMutexExW(&attributes, L"Local\\Ambrelux-Start", 0, rights));
  if (!mutex) return LauncherLock();
  const HANDLE waits[] = {mutex.get(), interruptEvent};
  const DWORD waited = WaitForMultipleObjects(interruptEvent ? 2 : 1, waits, FALSE,
                                              static_cast<DWORD>(bound.count()));
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED_0) {
    checkInterrupt();
    return LauncherLock();
  }
  LauncherLock lock;
  lock.held_ = std::move(mutex);
  return lock;
}

void LauncherLock::unlock() {
  if (held_) ReleaseMutex(held_.get());
  held_.reset();
}

void deleteFile(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) throwLastError("cannot delete " + utf8FromWide(path.native()));
}

bool isElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const OwnedHandle owner(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated;
}

void relaunchElevated() {
  const std::wstring self = ownProgramPath().native();
  ShellExecuteW(nullptr, L"runas", self.c_str(), self.c_str(), nullptr, SW_SHOWNORMAL);
}
