#pragma once

#include <filesystem>
#include <string_view>

// The launcher's two yes-or-no questions about the machine around it. They print nothing.

// True when no running process has exactly the executable name `processname` (letter case
// counts); false when at least one has. Throws when the system gives no process list.
bool judgeprocess(std::string_view processname);

// The write-access probe of the folder that holds the launcher's own program file.
// True: start Ambrelux from here; false: make the elevated relaunch.
// Throws when a probe file that is there cannot be deleted.
bool AdminTest();

// The probe of `folder` itself, which AdminTest makes of the launcher's folder.
bool probeFolder(const std::filesystem::path& folder);

// Deletes the file at `path` if something is there; throws std::system_error when that fails
// (a folder of that name included).
void remove_safe(const std::filesystem::path& path);
