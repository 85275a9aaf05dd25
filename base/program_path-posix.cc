#include "base/program_path.h"

std::filesystem::path ownProgramPath() { return std::filesystem::read_symlink("/proc/self/exe"); }
