// A stand-in for the desktop application: it stays up for a while (AMBRELUX_FIXTURE_SECONDS,
// default 30) under the name "Ambrelux.exe" and, when AMBRELUX_FIXTURE_RECORD names a file,
// appends one line to it: "elevated" or "limited", its working folder, then each argument,
// separated by tabs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

static bool elevated() {
  HANDLE token = nullptr;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool known =
      OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  return known && elevation.TokenIsElevated;
}
#else
#include <unistd.h>

static bool elevated() { return geteuid() == 0; }
#endif

int main(int argc, char** argv) {
  if (const char* record = std::getenv("AMBRELUX_FIXTURE_RECORD")) {
    const std::u8string folder = std::filesystem::current_path().u8string();
    std::string line = elevated() ? "elevated\t" : "limited\t";
    line.append(folder.begin(), folder.end());
    for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
    line += '\n';
    if (std::FILE* file = std::fopen(record, "ab")) {
      std::fwrite(line.data(), 1, line.size(), file);
      std::fclose(file);
    }
  }
  const char* seconds = std::getenv("AMBRELUX_FIXTURE_SECONDS");
  std::this_thread::sleep_for(std::chrono::seconds(seconds ? std::atoi(seconds) : 30));
}
