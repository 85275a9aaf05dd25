#include "launcher/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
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

// Starts `argv` with SIGPIPE back at its default, which the launcher ignores and exec would
// pass on; `detached`: with no terminal and no standard streams of ours. Returns its id, or -1.
pid_t spawn(const char* program, char* const argv[], bool detached) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (detached)
    for (int fd = 0; fd < 3; ++fd)
      posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(
      &attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF | (detached ? POSIX_SPAWN_SETSID : 0)));
  pid_t pid = -1;
  if (posix_spawn(&pid, program, &files, &attributes, argv, environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// Takes the front of `text` up to the first `separator`, or all of it, and the separator off
// `text`; returns that front.
std::string_view takeUpTo(std::string_view& text, char separator) {
  const size_t end = std::min(text.find(separator), text.size());
  const std::string_view front = text.substr(0, end);
  text.remove_prefix(std::min(end + 1, text.size()));
  return front;
}

// `text` as a whole number in `base` when it is one, nothing else.
template <typename Number>
std::optional<Number> wholeNumber(std::string_view text, int base) {
  Number number{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number, base);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return number;
}

// The ids of the running processes, taken at one moment: the numbered entries of /proc.
std::vector<pid_t> processIds() {
  const OwnedFolderStream proc(opendir("/proc"));
  if (!proc) throwLastError("cannot list the processes");
  std::vector<pid_t> ids;
  while (const dirent* entry = readdir(proc.get()))
    if (const std::optional<pid_t> id = wholeNumber<pid_t>(entry->d_name, 10); id && *id > 0)
      ids.push_back(*id);
  return ids;
}

// Another user's process, whose program file only root may open: its stat line names it by its
// program's file name cut to 15 bytes (so a name of 15 may be cut); a zombie (Z) or dead (X)
// process is gone. The name is read into `buffer`.
std::optional<std::string_view> executableNameInStatus(const std::string& proc,
                                                       std::string& buffer) {
  const OwnedDescriptor stat(open((proc + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!stat) return std::nullopt;
  buffer.resize(64);
  const ssize_t read = ::read(stat.get(), buffer.data(), buffer.size());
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

// The path under which process `proc` maps `program`, into `path`; false when it maps it not
// (it unmapped it) or its map cannot be read.
bool readMappedPath(const std::string& proc, const struct stat& program, std::string& path) {
  const OwnedDescriptor maps(open((proc + "/maps").c_str(), O_RDONLY | O_CLOEXEC));
  if (!maps) return false;
  std::string text;
  char chunk[16384];
  ssize_t read;
  while ((read = ::read(maps.get(), chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<size_t>(read));
  if (read < 0) return false;
  std::optional<std::string> mapped = pathOfMappedFile(text, program.st_dev, program.st_ino);
  if (!mapped) return false;
  path = std::move(*mapped);
  return true;
}

// The path of process `proc`'s program file, open as `program`, into `path`: through the link
// of our own descriptor, which the process's next exec does not change, or, for a path longer
// than PATH_MAX, which no link gives, from the process's memory map.
bool readProgramPath(const std::string& proc, int program, std::string& path) {
  path.resize(PATH_MAX);
  const std::string link = "/proc/self/fd/" + std::to_string(program);
  const ssize_t length = readlink(link.c_str(), path.data(), path.size());
  struct stat file;
  if (length < 0)
    return errno == ENAMETOOLONG && fstat(program, &file) == 0 && readMappedPath(proc, file, path);
  path.resize(static_cast<size_t>(length));
  return true;
}

// Whether `path`, looked up from the folder `root` one name at a time (no length limit, no
// symbolic link followed), is the file `program`.
bool isFileAt(const std::string& root, std::string_view path, const struct stat& program) {
  OwnedDescriptor at(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::string_view rest = path; at && !rest.empty();)
    if (const std::string name(takeUpTo(rest, '/')); !name.empty())
      at.reset(openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat found;
  return at && fstat(at.get(), &found) == 0 && found.st_dev == program.st_dev &&
         found.st_ino == program.st_ino;
}

// Whether the system's path of `program`, which ends with " (deleted)", ends with its mark of
// a deleted file rather than with a name of the file's own: whether the path, the mark
// included, names no such file, neither from our root, to which the system gives the path, nor,
// for a process of another mount namespace, to whose root it gives it, from that process's
// root. A deleted file has no name at all; a replaced one has its old name no more.
bool markedDeleted(const std::string& proc, std::string_view path, const struct stat& program) {
  return !(isFileAt("/", path, program) || isFileAt(proc + "/root", path, program));
}

// The executable name of process `id`, read into `buffer`; nothing when it cannot be read or
// the process has ended.
std::optional<std::string_view> executableName(pid_t id, std::string& buffer) {
  const std::string proc = "/proc/" + std::to_string(id);
  // O_PATH: the program file itself, which need not be readable to be run.
  const OwnedDescriptor program(open((proc + "/exe").c_str(), O_PATH | O_CLOEXEC));
  if (!program) {
    if (errno == EACCES) return executableNameInStatus(proc, buffer);
    return std::nullopt;
  }
  if (!readProgramPath(proc, program.get(), buffer)) return std::nullopt;
  // The file's own status only where the name needs it: most processes' paths have no mark.
  if (!buffer.ends_with(" (deleted)")) return executableNameInPath(buffer, false);
  struct stat file;
  if (fstat(program.get(), &file) != 0) return std::nullopt;
  return executableNameInPath(buffer, markedDeleted(proc, buffer, file));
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

void setUpConsole() {
  writeToTerminal("\x1b[8;15;35t");  // size
  writeToTerminal("\x1b[30;107m");   // colours
  // The command interpreter's title is everything after "title ", the "=" included.
  writeToTerminal("\x1b]0;= Ambrelux\x07");
}

void clearConsole() { writeToTerminal("\x1b[H\x1b[2J"); }

void startAmbreluxHere() {
  char program[] = "./Ambrelux.exe";
  char* const argv[] = {program, nullptr};
  spawn(program, argv, true);
}

void forEachExecutableName(const std::function<bool(std::string_view name)>& visit) {
  std::string buffer;
  for (const pid_t id : processIds())
    if (const std::optional<std::string_view> name = executableName(id, buffer))
      if (!visit(*name)) return;
}

std::string_view executableNameInPath(std::string_view path, bool deleted) {
  constexpr std::string_view mark = " (deleted)";
  if (deleted && path.ends_with(mark)) path.remove_suffix(mark.size());
  return path.substr(path.rfind('/') + 1);
}

std::optional<std::string> pathOfMappedFile(std::string_view maps, dev_t device, ino_t inode) {
  while (!maps.empty()) {
    std::string_view line = takeUpTo(maps, '\n');
    // Address range, permissions, offset, device ("major:minor", hexadecimal), inode, then,
    // after blanks that align it, the path of a file's mapping; other mappings have none, or
    // a name such as "[heap]".
    for (int field = 0; field < 3; ++field) takeUpTo(line, ' ');
    std::string_view deviceNumber = takeUpTo(line, ' ');
    const std::optional<unsigned> deviceMajor =
        wholeNumber<unsigned>(takeUpTo(deviceNumber, ':'), 16);
    const std::optional<unsigned> deviceMinor = wholeNumber<unsigned>(deviceNumber, 16);
    const auto node = wholeNumber<unsigned long long>(takeUpTo(line, ' '), 10);
    if (deviceMajor != major(device) || deviceMinor != minor(device) || node != inode) continue;
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    if (!line.starts_with('/')) continue;
    std::string path;
    for (constexpr std::string_view newline = "\\012"; !line.empty();) {
      if (line.starts_with(newline)) {
        path += '\n';
        line.remove_prefix(newline.size());
      } else {
        path += line.front();
        line.remove_prefix(1);
      }
    }
    return path;
  }
  return std::nullopt;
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
  const pid_t pid = spawn(pkexec, argv, false);
  if (pid < 0) return;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}
