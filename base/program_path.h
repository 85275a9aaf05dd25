#pragma once

#include <filesystem>

// The absolute path of the running program's own file. Throws std::system_error when the
// system does not give it.
#ifdef _WIN32
std::filesystem::path ownProgramPath();
#else
inline std::filesystem::path ownProgramPath() {
  return std::filesystem::read_symlink("/proc/self/exe");
}
#endif
