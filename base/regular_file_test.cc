#include "base/regular_file.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "testing/test_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr const char* opened = "opened";
constexpr const char* noRegularFile = "no regular file";
constexpr const char* cannotOpen = "cannot open";

std::string outcomeOf(const std::filesystem::path& path) {
  try {
    openRegularFile(path);
    return opened;
  } catch (const std::system_error&) {
    return cannotOpen;
  } catch (const std::runtime_error&) {
    return noRegularFile;
  }
}

struct Case {
  const char* name;
  std::filesystem::path path;
  const char* outcome;
};

#ifdef _WIN32
// A named pipe that takes a client and never writes: a read of it would wait for ever.
struct NamedPipe {
  std::wstring name = L"\\\\.\\pipe\\ambrelux-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
  ~NamedPipe() { CloseHandle(server); }
};
#else
// A FIFO, held open by the test for writing too, so that not even a blocking open would wait.
struct Fifo {
  explicit Fifo(std::filesystem::path where) : path(std::move(where)) {
    if (mkfifo(path.c_str(), 0600) == 0) fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~Fifo() {
    if (fd >= 0) close(fd);
  }
  std::filesystem::path path;
  int fd = -1;
};
#endif

TEST(RegularFile, OpensNothingButARegularFile) {
  TestFolder folder;
  writeFile(folder.path() / "file.gif", "GIF89a");
  std::vector<Case> cases = {
      {"a regular file", folder.path() / "file.gif", opened},
      {"a missing file", folder.path() / "missing.gif", cannotOpen},
  };
#ifdef _WIN32
  const NamedPipe pipe;
  ASSERT_NE(pipe.server, INVALID_HANDLE_VALUE);
  cases.push_back({"a folder", folder.path(), cannotOpen});
  cases.push_back({"a named pipe with a server", pipe.name, noRegularFile});
  cases.push_back({"the null device", L"NUL", noRegularFile});
#else
  const Fifo fifo(folder.path() / "fifo");
  ASSERT_GE(fifo.fd, 0);
  cases.push_back({"a folder", folder.path(), noRegularFile});
  cases.push_back({"a FIFO", fifo.path, noRegularFile});
  cases.push_back({"a character device", "/dev/null", noRegularFile});
#endif
  for (const Case& c : cases) EXPECT_EQ(outcomeOf(c.path), c.outcome) << c.name;
}

}  // namespace
