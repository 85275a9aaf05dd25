#include "platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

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

}  // namespace

void watchInterrupts() {
  if (pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot watch for interrupts");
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

void runCommand(std::string_view line) {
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

std::vector<std::string> executableNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    const std::filesystem::path program =
        std::filesystem::read_symlink(entry.path() / "exe", unreadable);
    if (!unreadable) names.push_back(program.filename());
  }
  return names;
}

std::filesystem::path ownProgramPath() { return std::filesystem::read_symlink("/proc/self/exe"); }

void deleteFile(const std::filesystem::path& path) {
  if (unlink(path.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot delete " + path.string());
}

bool isElevated() { return geteuid() == 0; }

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
