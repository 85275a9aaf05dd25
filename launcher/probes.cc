#include "launcher/probes.h"

#include <fstream>
#include <string>
#include <system_error>

#include "base/program_path.h"
#include "launcher/platform.h"

namespace {

constexpr char kProbeFileName[] = "admintest.tmp";
constexpr std::string_view kProbeText = "0111000001110010011011110110001001100101";

// Something at `path`, a dangling link included; a test that cannot be made finds nothing.
bool somethingAt(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Creates or empties the probe file and writes the probe text; false on any failure, which
// leaves a file that was already created where it is.
bool writeProbeFile(const std::filesystem::path& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::trunc);
  if (!file) return false;
  file.write(kProbeText.data(), static_cast<std::streamsize>(kProbeText.size()));
  file.close();
  return !file.fail();
}

}  // namespace

bool judgeprocess(std::string_view processname) {
  bool found = false;
  forEachExecutableName([&](std::string_view name) {
    found = name == processname;
    return !found;  // the rest of the list is not looked at
  });
  return !found;
}

bool AdminTest() { return probeFolder(ownProgramPath().parent_path()); }

bool probeFolder(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kProbeFileName;
  if (somethingAt(path)) {
    // A probe file left by an earlier run (a failed write, say): it needs no second write.
    remove_safe(path);
    return true;
  }
  if (!writeProbeFile(path)) return false;
  if (!somethingAt(path)) return false;
  remove_safe(path);
  return true;
}

void remove_safe(const std::filesystem::path& path) {
  if (somethingAt(path)) deleteFile(path);
}
