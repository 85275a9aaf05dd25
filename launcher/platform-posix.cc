#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "base/last_error.h"
#include "base/program_path.h"

extern char** environ;

namespace {

volatile sig_atomic_t interrupted = 0;
// Written by the signal handler so that a pause wakes at once, with no race against it.
int interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
  interrupted = 1;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = write(interruptPipe[1], &byte, 1);
}

void writeToTerminal(std::string_view bytes) {
  if (!isatty(STDOUT_FILENO)) return;
  [[maybe_unused]] const ssize_t ignored = write(STDOUT_FILENO, bytes.data(), bytes.size());
}

// Starts `argv` with no terminal and no standard streams of ours; returns its id, or -1.
pid_t spawnDetached(const char* program, char* const argv[]) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  if (posix_spawn(&pid, program, &files, &attributes, argv, environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// The ids of the running processes, taken at one moment: the numbered entries of /proc.
std::vector<pid_t> processIds() {
  const OwnedFolderStream proc(opendir("/proc"));
  if (!proc) throwLastError("cannot list the processes");
  std::vector<pid_t> ids;
  while (const dirent* entry = readdir(proc.get())) {
    pid_t id = 0;
    const char* end = entry->d_name + std::strlen(entry->d_name);
    if (std::from_chars(entry->d_name, end, id).ptr == end && id > 0) ids.push_back(id);
  }
  return ids;
}

// The file name of process `id`'s program, read into `buffer`; nothing when it cannot be read
// or the process has ended.
std::optional<std::string_view> executableName(pid_t id, std::span<char, PATH_MAX> buffer) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(id));
  const ssize_t length = readlink(path, buffer.data(), buffer.size());
  if (length >= 0) return executableNameInLink({buffer.data(), static_cast<size_t>(length)});
  if (errno != EACCES) return std::nullopt;
  // Another user's process, whose exe link only root may read. Its stat line names it by its
  // program's file name cut to 15 bytes (so a name of 15 may be cut); a zombie (Z) or dead (X)
  // process is gone.
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(id));
  const OwnedDescriptor stat(open(path, O_RDONLY | O_CLOEXEC));
  if (!stat) return std::nullopt;
  const ssize_t read = ::read(stat.get(), buffer.data(), 64);
  if (read <= 0) return std::nullopt;
  const std::string_view status(buffer.data(), static_cast<size_t>(read));
  const size_t first = status.find('('), last = status.rfind(')');
  if (first == std::string_view::npos || last == std::string_view::npos ||
      last + 2 >= status.size() || status[last + 2] == 'Z' || status[last + 2] == 'X')
    return std::nullopt;
  const std::string_view name = status.substr(first + 1, last - first - 1);
  if (name.size() >= 15) return std::nullopt;
  return name;
}

}  // namespace

void watchInterrupts() {
  if (pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throwLastError("cannot watch for interrupts");
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: an interrupt also ends a console write that blocks.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
}

void checkInterrupt() {
  if (interrupted) throw Interrupted();
}

void pause(std::chrono::milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + duration;
  for (;;) {
    checkInterrupt();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return;
    pollfd wake{interruptPipe[0], POLLIN, 0};
    poll(interruptPipe[0] < 0 ? nullptr : &wake, interruptPipe[0] < 0 ? 0 : 1,
         static_cast<int>(left.count()));
  }
}

// The terminal's own commands name no program to look for: `programs` changes nothing here.
void runCommand(std::string_view line, ProgramsFrom) {
  if (line == "mode con cols=35 lines=15") {
    writeToTerminal("\x1b[8;15;35t");
  } else if (line == "color f0") {
    writeToTerminal("\x1b[30;107m");
  } else if (line == "title = Ambrelux") {
    // The command interpreter's title is everything after "title ", the "=" included.
    writeToTerminal("\x1b]0;= Ambrelux\x07");
  } else if (line == "cls") {
    writeToTerminal("\x1b[H\x1b[2J");
  } else if (line == "start Ambrelux.exe") {
    char program[] = "./Ambrelux.exe";
    char* const argv[] = {program, nullptr};
    spawnDetached(program, argv);
  }
}

void forEachExecutableName(const std::function<bool(std::string_view name)>& visit) {
  char buffer[PATH_MAX];
  for (const pid_t id : processIds())
    if (const std::optional<std::string_view> name = executableName(id, buffer))
      if (!visit(*name)) return;
}

std::string_view executableNameInLink(std::string_view link) {
  constexpr std::string_view deleted = " (deleted)";
  if (link.ends_with(deleted)) link.remove_suffix(deleted.size());
  return link.substr(link.rfind('/') + 1);
}

// A name in the abstract socket namespace, not a lock file: nothing to create in a folder that
// may be read-only, nothing that another user could replace with a link. The kernel frees it
// with the socket when the process ends; the socket is closed on exec, so neither Ambrelux nor
// pkexec holds it. One name per network namespace, as the guard sees every user's Ambrelux: a
// process that keeps it costs a waiting launcher its bound, no more.
LauncherLock openLauncherLock() {
  LauncherLock lock;
  lock.object_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return lock;
}

// A name cannot be waited for: the bind is tried again every 10 ms. A socket binds once only;
// an unlocked one is made anew.
bool LauncherLock::take(std::chrono::milliseconds bound) {
  if (held_) return true;
  if (!object_) return false;
  constexpr std::string_view name = "Ambrelux-Start";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  name.copy(address.sun_path + 1, name.size());  // sun_path[0] == '\0': abstract
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (bind(object_.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    if (errno != EADDRINUSE || std::chrono::steady_clock::now() >= deadline) return false;
    pause(std::chrono::milliseconds(10));
  }
  held_ = true;
  return true;
}

LauncherLock::~LauncherLock() = default;  // the socket's close frees the name

void LauncherLock::unlock() {
  if (!held_) return;
  held_ = false;
  object_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

void deleteFile(const std::filesystem::path& path) {
  if (unlink(path.c_str()) != 0) throwLastError("cannot delete " + path.string());
}

Rights ownRights() { return geteuid() == 0 ? Rights::administrator : Rights::elevatable; }

bool consoleClosesWithLauncher() { return false; }

void relaunchElevated() {
  const std::string self = ownProgramPath();
  char pkexec[] = "/usr/bin/pkexec";
  std::string file = self, parameters = self;
  char* const argv[] = {pkexec, file.data(), parameters.data(), nullptr};
  // pkexec asks on this terminal, so it keeps it and is awaited.
  pid_t pid = -1;
  if (posix_spawn(&pid, pkexec, nullptr, nullptr, argv, environ) != 0) return;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}
