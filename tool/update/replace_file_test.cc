#include "replace_file.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "test_folder.h"

namespace {

namespace fs = std::filesystem;

std::set<fs::path> names(const fs::path& folder) {
  std::set<fs::path> result;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    result.insert(entry.path().filename());
  return result;
}

class ReplaceFile : public testing::Test {
 protected:
  TestFolder scratch;
  const fs::path folder = scratch.path();
  const fs::path copy = folder / "Update_Info_Github.ini";
};

TEST_F(ReplaceFile, WritesTheContentByteForByteAndLeavesNothingElse) {
  const std::string bodies[] = {std::string("[Update]\r\nVersion=2\n\0\xff\x1a", 17), "", "short"};
  for (const std::string& body : bodies) {
    replaceFile(copy, body);
    EXPECT_EQ(fileContents(copy), body);
    EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
  }
}

#ifdef _WIN32
// A path that Windows takes as it is, without the steps that make a path whole.
TEST_F(ReplaceFile, TakesAPathGivenWhole) {
  const fs::path whole = L"\\\\?\\" + fs::absolute(copy).native();
  writeFile(copy, "old");
  replaceFile(whole, "new");
  EXPECT_EQ(fileContents(copy), "new");
  EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
}
#endif

TEST_F(ReplaceFile, PiecesReplaceTheCopyOnlyOnceAllHaveCome) {
  writeFile(copy, "old");
  replaceFile(copy, [&](const ContentSink& write) {
    for (const char* piece : {"[Update]\r\n", "", "Version=2\r\n"}) {
      write(piece);
      EXPECT_EQ(fileContents(copy), "old");
    }
  });
  EXPECT_EQ(fileContents(copy), "[Update]\r\nVersion=2\r\n");
  EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});

  // What the producer throws after some pieces passes on, and the copy stays as it was.
  EXPECT_THROW(replaceFile(copy,
                           [](const ContentSink& write) {
                             write("[Update]\r\n");
                             throw std::runtime_error("the response broke off");
                           }),
               std::runtime_error);
  EXPECT_EQ(fileContents(copy), "[Update]\r\nVersion=2\r\n");
  EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
}

TEST_F(ReplaceFile, AFailureLeavesTheOldCopyAndNoNewFile) {
  writeFile(copy, "old");
  const fs::path missing = folder / "missing" / "Update_Info_Github.ini";
  EXPECT_THROW(replaceFile(missing, "new"), std::system_error);
  EXPECT_FALSE(fs::exists(folder / "missing"));

  const fs::path underFile = copy / "Update_Info_Github.ini";
  EXPECT_THROW(replaceFile(underFile, "new"), std::system_error);

  fs::create_directory(folder / "Update_Info_Gitee.ini");
  EXPECT_THROW(replaceFile(folder / "Update_Info_Gitee.ini", "new"), std::system_error);
  EXPECT_TRUE(fs::is_directory(folder / "Update_Info_Gitee.ini"));

  EXPECT_EQ(fileContents(copy), "old");
  EXPECT_EQ(names(folder), (std::set<fs::path>{"Update_Info_Github.ini", "Update_Info_Gitee.ini"}));
}

#ifdef _WIN32
// A run that is still writing its new file holds it open without sharing its deletion.
class LiveRun {
 public:
  explicit LiveRun(const fs::path& file)
      : handle_(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
  }
  ~LiveRun() { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};
#else
// A run that is still writing its new file holds a lock on it.
class LiveRun {
 public:
  explicit LiveRun(const fs::path& file)
      : fd_(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX), 0);
  }
  ~LiveRun() { close(fd_); }

 private:
  int fd_;
};
#endif

TEST_F(ReplaceFile, NewFilesThatEndedRunsLeftGoAndNothingElse) {
  const std::set<fs::path> left = {"Update_Info_Github.ini.4242.tmp",
                                   "Update_Info_Github.ini.4242-7.tmp"};
  const std::set<fs::path> kept = {
      "Update_Info_Github.ini",          "Update_Info_Github.ini.live.tmp",
      "Update_Info_Github.ini.backup",   "Update_Info_Github.ini.tmp",
      "Update_Info_Github.ini.12a.tmp",  "Update_Info_Gitee.ini.4242.tmp",  // the other copy's
  };
  for (const fs::path& name : left) writeFile(folder / name, "a broken-off body");
  for (const fs::path& name : kept) writeFile(folder / name, "kept");
  fs::create_directory(folder / "Update_Info_Github.ini.99.tmp");
  {
    const LiveRun live(folder / "Update_Info_Github.ini.31.tmp");
    replaceFile(copy, "new");
    std::set<fs::path> expected = kept;
    expected.insert({"Update_Info_Github.ini.31.tmp", "Update_Info_Github.ini.99.tmp"});
    EXPECT_EQ(names(folder), expected);
    EXPECT_EQ(fileContents(copy), "new");
  }
  // Once that run has ended, its file goes too.
  replaceFile(copy, "newer");
  std::set<fs::path> expected = kept;
  expected.insert("Update_Info_Github.ini.99.tmp");
  EXPECT_EQ(names(folder), expected);
  EXPECT_EQ(fileContents(copy), "newer");
}

#ifndef _WIN32
TEST_F(ReplaceFile, ACopyThatIsAPipeNoOneReadsFailsAtOnce) {
  ASSERT_EQ(mkfifo(copy.c_str(), 0666), 0);
  EXPECT_THROW(replaceFile(copy, "new"), std::system_error);
  EXPECT_TRUE(fs::is_fifo(copy));
  EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
}

mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0);
  return status.st_mode;
}

TEST_F(ReplaceFile, TheCopyKeepsItsPermissionBitsAlone) {
  for (const mode_t mode : {0640u, 04755u, 02770u}) {
    writeFile(copy, "old");
    ASSERT_EQ(chmod(copy.c_str(), mode), 0);
    replaceFile(copy, "new");
    EXPECT_EQ(modeOf(copy), S_IFREG | (mode & 0777)) << std::oct << mode;
  }
}

TEST_F(ReplaceFile, ACopyThatIsALinkBecomesAFileOfItsOwnAndTheLinkedFileStays) {
  const fs::path program = folder / "program";
  writeFile(program, "old");
  ASSERT_EQ(chmod(program.c_str(), 04755), 0);
  fs::create_symlink(program, copy);
  replaceFile(copy, "new");
  EXPECT_EQ(modeOf(copy), S_IFREG | newFileMode());
  EXPECT_EQ(fileContents(copy), "new");
  EXPECT_EQ(modeOf(program), S_IFREG | 04755);
  EXPECT_EQ(fileContents(program), "old");
}
#else
// Read-only copies are tested on POSIX, as an unprivileged user: Wine run as root writes them
// (Wine 10 as Wine 8).
// A copy that another process holds open without sharing it for writing fails the same way.
TEST_F(ReplaceFile, ACopyHeldOpenByAReaderStaysAsItWas) {
  writeFile(copy, "old");
  const HANDLE reader = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_THROW(replaceFile(copy, "new"), std::system_error);
  CloseHandle(reader);
  EXPECT_EQ(fileContents(copy), "old");
  EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
}

// A reader that opened the copy as the C runtime's fopen does, sharing reading and writing
// but not deletion, and does not let go: the copy is written in place.
TEST_F(ReplaceFile, ACopyHeldOpenByAnFopenReaderIsWrittenInPlace) {
  writeFile(copy, "old");
  const HANDLE reader = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  replaceFile(copy, "new");
  char text[8];
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(reader, text, sizeof text, &read, nullptr));
  EXPECT_EQ(std::string(text, read), "new");
  CloseHandle(reader);
  EXPECT_EQ(fileContents(copy), "new");
  EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
}
#endif

}  // namespace
