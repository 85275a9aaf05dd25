#pragma once

#include <filesystem>

// The absolute path of the running program's own file. Throws std::system_error when the
// system does not give it.
std::filesystem::path ownProgramPath();
