#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/owned.h"
#include "launcher/elevation.h"

#ifndef _WIN32
#include <sys/types.h>
#endif

// What the launcher needs of the operating system. Windows (platform-win32.cc) is the product;
// POSIX (platform-posix.cc) is a stand-in so that every step builds and runs on Linux too.

// The user's interrupt (Ctrl+C, SIGINT), raised by pause() and checkInterrupt() once it has
// arrived; arriving during a blocked console write, it also ends that write.
struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted by the user") {}
};

// From now on, the user's interrupt raises Interrupted rather than ending the program.
void watchInterrupts();

// Throws Interrupted when the user's interrupt has arrived.
void checkInterrupt();

// Waits `duration`, or throws Interrupted as soon as the user's interrupt arrives.
void pause(std::chrono::milliseconds duration);

// The console's commands. Windows runs each through System32's cmd.exe without AutoRun,
// sharing the console and inheriting the standard streams and no other handle, and waits until
// the interpreter returns. None throws: a command's outcome is ignored. POSIX writes a
// terminal's escape sequences, and nothing without a terminal.

// The console's set-up: 35 columns by 15 lines, black on bright white, titled "= Ambrelux".
// Windows: System32's "mode con cols=35 lines=15", "color f0" and "title = Ambrelux", each run
// with System32 as the interpreter's working folder; POSIX: a terminal's escape sequences.
void setUpConsole();

// Clears the console. Windows: "cls"; POSIX: a terminal's escape sequences.
void clearConsole();

// Starts Ambrelux.exe from the working folder without waiting for it. Windows: "start
// Ambrelux.exe" in the working folder; POSIX: ./Ambrelux.exe, detached.
void startAmbreluxHere();

// Takes the list of running processes once and calls `visit` with each one's executable name
// (UTF-8), in the order the system lists them, until `visit` returns false. A process whose
// name cannot be read, or that ended meanwhile, is passed over.
// Throws std::runtime_error when there is no process list at all.
void forEachExecutableName(const std::function<bool(std::string_view name)>& visit);

#ifndef _WIN32
// The executable name in `path`, a program file's path as /proc gives it: the file's name
// without its folder, and, when `deleted`, without the " (deleted)" that the system adds once
// that file has been deleted or replaced (an Ambrelux updated while it runs is still
// Ambrelux). Whether it was is told by the file: a file may be named so.
std::string_view executableNameInPath(std::string_view path, bool deleted);

// The path of the file on `device` with `inode` that `maps`, the text of /proc/ID/maps,
// shows mapped, or nothing. Unlike /proc/ID/exe, which gives no path longer than PATH_MAX,
// the map shows every path whole, a newline in it as "\012" (which this reads as a newline).
std::optional<std::string> pathOfMappedFile(std::string_view maps, dev_t device, ino_t inode);
#endif

// The launchers' lock: one lock object of the system's, opened once (openLauncherLock), which
// this owner takes and holds until it ends, an exception included, or until unlock().
class LauncherLock {
 public:
  LauncherLock() = default;  // no lock object: never taken
  LauncherLock(LauncherLock&& other) noexcept
      : object_(std::move(other.object_)), held_(std::exchange(other.held_, false)) {}
  LauncherLock& operator=(LauncherLock&& other) noexcept {
    unlock();
    object_ = std::move(other.object_);
    held_ = std::exchange(other.held_, false);
    return *this;
  }
  ~LauncherLock();  // unlocks

  // Whether this owner holds the lock.
  explicit operator bool() const { return held_; }

  // Waits at most `bound` for the lock and takes it; true once held, false when the bound has
  // passed or there is no lock object. Throws Interrupted as soon as the user's interrupt
  // arrives.
  bool take(std::chrono::milliseconds bound);

  void unlock();

 private:
  friend LauncherLock openLauncherLock();
#ifdef _WIN32
  OwnedHandle object_;  // the mutex; held by the thread that took it
#else
  OwnedDescriptor object_;  // the socket that binds the lock's name while held
#endif
  bool held_ = false;
};

// The launchers' lock, not yet taken; one without a lock object when the system gives none,
// and the launcher goes on without it. The system releases it when the process ends, however
// it ends; no program that the launcher starts inherits it.
// Windows: the mutex "Local\Ambrelux-Start" of the logon session, which the elevated relaunch
// shares; POSIX: the abstract socket name "Ambrelux-Start", one for the machine.
LauncherLock openLauncherLock();

// Deletes `path` as a file (never as a folder); throws std::system_error when that fails.
void deleteFile(const std::filesystem::path& path);

// What a relaunch through the system's elevation would give this process. Windows: from its
// token and User Account Control's setting; POSIX: effective uid 0 has the rights, any other
// can get them through pkexec. Throws std::system_error when the token cannot be read.
Rights ownRights();

// Whether the console goes when the launcher ends, taking what it shows with it: the launcher
// is the only process attached to it (it was started by a double click, not from a command
// interpreter's console). POSIX: never, a terminal stays.
bool consoleClosesWithLauncher();

// Asks the system to run the launcher's own program again with administrator rights, passing
// its own path as the one parameter. The outcome is ignored: nothing is thrown.
// Windows: ShellExecuteW "runas"; POSIX: /usr/bin/pkexec, awaited, since it asks on the terminal.
void relaunchElevated();
