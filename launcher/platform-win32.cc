#include "launcher/platform.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <memory>
#include <string>
#include <vector>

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

// The system's own folder, System32, as GetSystemDirectoryW gives it; empty when it does not.
std::wstring systemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

// Inheritable copies of this process's standard streams, the only handles that a program that
// the launcher starts gets of it (the lock's mutex is not among them).
struct InheritedStreams {
  OwnedHandle input, output, error;
  std::vector<HANDLE> list;  // the copies made, for PROC_THREAD_ATTRIBUTE_HANDLE_LIST

  InheritedStreams() {
    const auto copy = [this](DWORD which, OwnedHandle& into) {
      const HANDLE stream = GetStdHandle(which);
      HANDLE copied = nullptr;
      if (stream && stream != INVALID_HANDLE_VALUE &&
          DuplicateHandle(GetCurrentProcess(), stream, GetCurrentProcess(), &copied, 0, TRUE,
                          DUPLICATE_SAME_ACCESS)) {
        into.reset(copied);
        list.push_back(copied);
      }
    };
    copy(STD_INPUT_HANDLE, input);
    copy(STD_OUTPUT_HANDLE, output);
    copy(STD_ERROR_HANDLE, error);
  }
};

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

namespace {

// Where the command interpreter looks for the programs that a line names.
enum class ProgramsFrom {
  systemFolder,   // the system's own (its working folder is System32 for that line)
  workingFolder,  // the launcher's working folder, which the line's programs inherit
};

// Runs one of the launcher's fixed command lines through the command interpreter and waits
// until it returns. COMSPEC is not asked: it may name any program. /d leaves out the AutoRun
// commands that the registry may hold for every interpreter, which could print, take seconds
// or change folder.
void runCommand(std::string_view line, ProgramsFrom programs) {
  const std::wstring system = systemFolder();
  if (system.empty()) return;
  const std::wstring interpreter = system + L"\\cmd.exe";
  // The fixed command lines are ASCII.
  std::wstring commandLine =
      L"\"" + interpreter + L"\" /d /c " + std::wstring(line.begin(), line.end());

  InheritedStreams streams;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  std::unique_ptr<unsigned char[]> attributes;
  if (!streams.list.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes = std::make_unique<unsigned char[]>(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.get());
    if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size)) return;
    if (!UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   streams.list.data(), streams.list.size() * sizeof(HANDLE),
                                   nullptr, nullptr)) {
      DeleteProcThreadAttributeList(startup.lpAttributeList);
      return;
    }
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.input.get();
    startup.StartupInfo.hStdOutput = streams.output.get();
    startup.StartupInfo.hStdError = streams.error.get();
  }
  // In System32 as its working folder, the interpreter finds the system's programs there first,
  // before any in the folders of the search path.
  const wchar_t* folder = programs == ProgramsFrom::systemFolder ? system.c_str() : nullptr;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr,
                                      !streams.list.empty(), EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                      folder, &startup.StartupInfo, &process);
  if (startup.lpAttributeList) DeleteProcThreadAttributeList(startup.lpAttributeList);
  if (!started) return;
  const OwnedHandle thread(process.hThread), interpreterProcess(process.hProcess);
  // Not woken by the user's interrupt: it reaches the interpreter too, on the shared console,
  // and ends its line; the launcher sees it once the line has ended, and no interpreter is left
  // writing into the console while the fallback runs its own.
  WaitForSingleObject(process.hProcess, INFINITE);
}

}  // namespace

// No program in the working folder (the launcher's, wherever the system starts it) runs in
// place of the system's "mode".
void setUpConsole() {
  runCommand("mode con cols=35 lines=15", ProgramsFrom::systemFolder);
  runCommand("color f0", ProgramsFrom::systemFolder);
  runCommand("title = Ambrelux", ProgramsFrom::systemFolder);
}

void clearConsole() { runCommand("cls", ProgramsFrom::systemFolder); }

void startAmbreluxHere() { runCommand("start Ambrelux.exe", ProgramsFrom::workingFolder); }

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
LauncherLock openLauncherLock() {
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
  LauncherLock lock;
  lock.object_.reset(CreateMutexExW(&attributes, L"Local\\Ambrelux-Start", 0, rights));
  return lock;
}

bool LauncherLock::take(std::chrono::milliseconds bound) {
  if (held_) return true;
  if (!object_) return false;
  const HANDLE waits[] = {object_.get(), interruptEvent};
  const DWORD waited = WaitForMultipleObjects(interruptEvent ? 2 : 1, waits, FALSE,
                                              static_cast<DWORD>(bound.count()));
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED_0) {
    checkInterrupt();
    return false;
  }
  held_ = true;
  return true;
}

LauncherLock::~LauncherLock() { unlock(); }

void LauncherLock::unlock() {
  if (held_) ReleaseMutex(object_.get());
  held_ = false;
}

void deleteFile(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) throwLastError("cannot delete " + utf8FromWide(path.native()));
}

namespace {

// Whether User Account Control is on. Without the policy's value, Windows keeps its default,
// which is on ("Enabled" in the security policy's table of defaults; true, "the default value",
// for EnableLUA in the set-up's answer files): only a value of 0 turns it off.
bool accountControlIsOn() {
  DWORD value = 1, size = sizeof value;
  const LSTATUS read = RegGetValueW(
      HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
      L"EnableLUA", RRF_RT_REG_DWORD, nullptr, &value, &size);
  return read != ERROR_SUCCESS || value != 0;
}

}  // namespace

Rights ownRights() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    throwLastError("cannot read the process's token");
  const OwnedHandle owner(token);
  TOKEN_ELEVATION elevation{};
  TOKEN_ELEVATION_TYPE type{};
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) ||
      !GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size))
    throwLastError("cannot read the process's token");
  const ElevationType pair = type == TokenElevationTypeFull      ? ElevationType::full
                             : type == TokenElevationTypeLimited ? ElevationType::limited
                                                                 : ElevationType::unlinked;
  return rightsOfToken(elevation.TokenIsElevated, pair, accountControlIsOn());
}

bool consoleClosesWithLauncher() {
  // Fails (0) without a console; a count past 1 is another process that keeps the console.
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void relaunchElevated() {
  const std::wstring self = ownProgramPath().native();
  // The shell may hand the verb to extensions that COM activates, some in a single-threaded
  // apartment; the launcher goes on without COM where it cannot have it.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteW(nullptr, L"runas", self.c_str(), self.c_str(), nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
}
