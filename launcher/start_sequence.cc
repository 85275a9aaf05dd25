#include "launcher/start_sequence.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/error_line.h"
#include "base/one_line.h"
#include "base/program_path.h"
#include "base/utf8.h"
#include "launcher/elevation.h"
#include "launcher/platform.h"
#include "launcher/probes.h"

namespace {

using namespace std::chrono_literals;

constexpr char kAmbrelux[] = "Ambrelux.exe";
// How long a launcher waits for the lock between two looks for a running Ambrelux: one that
// runs lets a waiting launcher go on within this.
constexpr std::chrono::milliseconds kLockSlice{100};
// How long an error report stays on a console that closes with the launcher.
constexpr std::chrono::seconds kReportStay{5};

// "ambrelux\" on Windows, "ambrelux/" elsewhere.
std::filesystem::path guiFolder() {
  std::filesystem::path folder("ambrelux");
  folder += std::filesystem::path::preferred_separator;
  return folder;
}

// Each line reaches the console before whatever follows it; a failed write is a failure.
void say(std::string_view line) {
  checkInterrupt();
  std::cout << line << '\n' << std::flush;
  checkInterrupt();
  if (!std::cout) throw std::runtime_error("cannot write to the console");
}

void enterGuiFolder() {
  const std::filesystem::path folder = guiFolder();
  std::error_code error;
  std::filesystem::current_path(folder, error);
  if (!error) return;
  std::error_code unknown;
  const std::filesystem::path where = std::filesystem::absolute(folder, unknown);
  throw std::runtime_error("cannot enter the folder \"" + utf8FromPath(unknown ? folder : where) +
                           "\": " + error.message());
}

// Starts Ambrelux from the GUI folder below the working directory, without waiting for it.
void startAmbrelux() {
  enterGuiFolder();
  startAmbreluxHere();
}

// Whether this instance is the elevated relaunch of another: its arguments carry the mark.
bool isRelaunched(std::span<const std::string> arguments) {
  return isRelaunchMark(arguments, utf8FromPath(ownProgramPath()));
}

// Whether an Ambrelux.exe process runs.
bool ambreluxRuns() { return !judgeprocess(kAmbrelux); }

// "60", "0.2": whole seconds, or as many decimals as the milliseconds need.
std::string secondsText(std::chrono::milliseconds duration) {
  std::string text = std::to_string(duration.count() / 1000);
  if (const auto rest = duration.count() % 1000) {
    std::string decimals = std::to_string(1000 + rest).substr(1);
    decimals.erase(decimals.find_last_not_of('0') + 1);
    text += "." + decimals;
  }
  return text;
}

int report(const std::exception& failure) {
  writeErrorLine("Ambrelux-Start: " + oneLine(failure.what()));
  // A console of the launcher's own (a double click) would go with the report unread. The
  // user's interrupt ends the stay.
  if (consoleClosesWithLauncher()) try {
      pause(kReportStay);
    } catch (const Interrupted&) {
    }
  return 1;
}

// Takes the lock within `bound`, or stops waiting as soon as an Ambrelux.exe runs, which the
// guard then finds: a launcher whose Ambrelux is slow to show, or never does, holds up no other
// once an Ambrelux is there.
LauncherLock awaitLock(std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound;
  LauncherLock lock = openLauncherLock();
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (lock.take(std::clamp(left, std::chrono::milliseconds{0}, kLockSlice))) return lock;
    if (ambreluxRuns() || Clock::now() >= deadline) return LauncherLock();
  }
}

}  // namespace

int runLauncher(std::span<const std::string> arguments) {
  setUpConsole();
  try {
    watchInterrupts();
    Multi_open_detection(arguments);
    return 0;
  } catch (const AmbreluxNotSeen& failure) {
    return report(failure);
  } catch (...) {
    // Any other failure, the user's interrupt included: start Ambrelux plainly, below.
  }
  try {
    startAmbrelux();
    return 0;
  } catch (const std::exception& failure) {
    return report(failure);
  }
}

void Multi_open_detection(std::span<const std::string> arguments) {
  // Of launchers started together, the first to lock starts Ambrelux and the others see it
  // running; nor do two probe the folder at once. Past the bound, a launcher goes on unlocked.
  LauncherLock lock = awaitLock(kLockBound);
  if (!ambreluxRuns()) return Main(std::move(lock), arguments);
  lock.unlock();
  say("It has been detected that the");
  say("program is already running,do not");
  say("start the program repeatedly.");
  pause(5s);
}

void Main(LauncherLock lock, std::span<const std::string> arguments) {
  checkInterrupt();
  clearConsole();
  say(" =============");
  say(" |Starting...|");
  say(" =============");
  const bool writable = AdminTest();
  checkInterrupt();
  if (writable) {
    startAmbrelux();
    waitForAmbrelux(kAppearanceBound);
  } else if (whenNotWritable(ownRights(), isRelaunched(arguments)) ==
             WhenNotWritable::startAmbrelux) {
    // As it is: a relaunch would fail the probe again, or could not raise the rights.
    startAmbrelux();
  } else {
    // The relaunched instance takes the lock itself; on POSIX it runs while pkexec is awaited.
    lock.unlock();
    relaunchElevated();
  }
  // An interrupt that came while the system held the launcher (the prompt for administrator
  // rights, say) is a failure of the start sequence too.
  checkInterrupt();
}

void waitForAmbrelux(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ambreluxRuns()) {
    if (std::chrono::steady_clock::now() >= deadline)
      throw AmbreluxNotSeen("no Ambrelux.exe process seen within " + secondsText(bound) + " s");
    pause(10ms);
  }
  pause(500ms);
}
