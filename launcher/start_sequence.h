#pragma once

#include <chrono>
#include <span>
#include <stdexcept>
#include <string>

#include "launcher/platform.h"

// The launcher's run: console set-up, single-instance guard, start sequence, and the
// top-level fallback that turns any failure in the last two into a plain start of Ambrelux.

// How long the appearance wait looks for Ambrelux's process before it gives up.
inline constexpr std::chrono::seconds kAppearanceBound{60};

// How long a launcher waits for the launchers' lock: a little past the longest that another
// holds it, the appearance wait's bound.
inline constexpr std::chrono::seconds kLockBound = kAppearanceBound + std::chrono::seconds{5};

// The appearance wait gave up: no Ambrelux process was seen within its bound. Whether Ambrelux
// started is not known (one that ends at once is never seen). This ends the run with an error
// report rather than going to the fallback, which would start it again or fail anyway.
struct AmbreluxNotSeen : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole run; returns the exit status. Writes the console texts to standard output and the
// one-line error report, if any, to the error stream. Of the `arguments` (UTF-8, without the
// program's name) only the relaunch's mark counts (isRelaunchMark); any others are ignored.
int runLauncher(std::span<const std::string> arguments);

// The single-instance guard: shows the already-running message when an Ambrelux process is
// running, and otherwise calls Main with the launchers' lock, which it takes before its scan,
// and the run's `arguments`.
void Multi_open_detection(std::span<const std::string> arguments);

// The start sequence: banner, write-access probe, then Ambrelux's start or the elevated relaunch,
// unless `arguments` mark this instance as a relaunch already (isRelaunchMark). Holds `lock`
// until it ends, or until the relaunch, whose instance takes the lock itself.
void Main(LauncherLock lock, std::span<const std::string> arguments);

// Scans for Ambrelux's process every 0.01 s until one exists, then pauses 0.5 s.
// Throws AmbreluxNotSeen once `bound` has passed with no such process.
void waitForAmbrelux(std::chrono::milliseconds bound);
