#include "tool/update/replace_file.h"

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
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "testing/test_folder.h"

namespace {

namespace fs = std::filesystem;

std::set<fs::path> names(const fs::path& folder) {
  std::set<fs::path> result;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    result.insert(entry.path().filename());
  return result;
}

void replace(const fs::path& target, std::string_view content) {
  Replacement replacement(target);
  replacement.write(content);
  replacement.commit();
}

const std::string targetName = "Update_Info_Github.ini";

TEST(TemporaryFileName, IsTheTargetsNameWithTheMakersIdentifierAndAttempt) {
  EXPECT_EQ(temporaryFileSuffix(4242, 0), ".4242.tmp");
  EXPECT_EQ(temporaryFileSuffix(4242, 3), ".4242-3.tmp");
  for (const unsigned long pid : {0ul, 7ul, 4294967295ul})
    for (const unsigned attempt : {0u, 1u, 99u})
      EXPECT_TRUE(isTemporaryFileName(targetName, targetName + temporaryFileSuffix(pid, attempt)))
          << pid << " " << attempt;
}

TEST(TemporaryFileName, NothingElseIsTakenForOne) {
  // Each of these may be someone's own file, or another target's temporary file.
  const char* const others[] = {
      "Update_Info_Github.ini",
      "Update_Info_Github.ini.tmp",
      "Update_Info_Github.ini..tmp",
      "Update_Info_Github.ini.12",
      "Update_Info_Github.ini.12.tmp.bak",
      "Update_Info_Github.ini.12-.tmp",
      "Update_Info_Github.ini.-1.tmp",
      "Update_Info_Github.ini.12-3-4.tmp",
      "Update_Info_Github.ini.12a.tmp",
      "Update_Info_Github.ini.backup",
      "Update_Info_Github.ini.12.TMP",
      "Update_Info_Github.ini 12.tmp",
      "Update_Info_Gitee.ini.12.tmp",
      "x.Update_Info_Github.ini.12.tmp",
      "Update_Info_Github.12.tmp",
      "Update_Info_Github.ini.AbC123",
  };
  for (const char* name : others) EXPECT_FALSE(isTemporaryFileName(targetName, name)) << name;
}

#ifndef _WIN32
TEST(PermissionsToKeep, ARegularFilesPermissionBitsAloneNothingFromAnythingElse) {
  struct Case {
    mode_t mode;
    std::optional<mode_t> kept;
  };
  const Case cases[] = {
      {S_IFREG | 0640, 0640},
      {S_IFREG | 04755, 0755},  // a target that some program's file was linked to
      {S_IFREG | 02775, 0775},
      {S_IFREG | 07777, 0777},
      {S_IFREG | 0, 0},
      {S_IFLNK | 0777, std::nullopt},
      {S_IFIFO | 0666, std::nullopt},
      {S_IFCHR | 0666, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(permissionsToKeep(c.mode), c.kept) << std::oct << c.mode;
}
#endif

class ReplacementTest : public testing::Test {
 protected:
  TestFolder scratch;
  const fs::path folder = scratch.path();
  const fs::path target = folder / targetName;
};

TEST_F(ReplacementTest, WritesTheContentByteForByteAndLeavesNothingElse) {
  const std::string bodies[] = {std::string("[Update]\r\nVersion=2\n\0\xff\x1a", 17), "", "short"};
  for (const std::string& body : bodies) {
    replace(target, body);
    EXPECT_EQ(fileContents(target), body);
    EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
  }
}

#ifdef _WIN32
// A path that Windows takes as it is, without the steps that make a path whole.
TEST_F(ReplacementTest, TakesAPathGivenWhole) {
  const fs::path whole = L"\\\\?\\" + fs::absolute(target).native();
  writeFile(target, "old");
  replace(whole, "new");
  EXPECT_EQ(fileContents(target), "new");
  EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
}
#endif

TEST_F(ReplacementTest, PiecesReplaceTheTargetOnlyOnCommit) {
  writeFile(target, "old");
  {
    Replacement replacement(target);
    for (const char* piece : {"[Update]\r\n", "", "Version=2\r\n"}) {
      replacement.write(piece);
      EXPECT_EQ(fileContents(target), "old");
    }
    replacement.commit();
  }
  EXPECT_EQ(fileContents(target), "[Update]\r\nVersion=2\r\n");
  EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});

  // Ended uncommitted after some pieces, as when the download breaks off: the target stays.
  {
    Replacement replacement(target);
    replacement.write("[Update]\r\n");
  }
  EXPECT_EQ(fileContents(target), "[Update]\r\nVersion=2\r\n");
  EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
}

TEST_F(ReplacementTest, AFailureLeavesTheTargetAndNoTemporaryFile) {
  writeFile(target, "old");
  const fs::path missing = folder / "missing" / "Update_Info_Github.ini";
  EXPECT_THROW(replace(missing, "new"), std::system_error);
  EXPECT_FALSE(fs::exists(folder / "missing"));

  const fs::path underFile = target / "Update_Info_Github.ini";
  EXPECT_THROW(replace(underFile, "new"), std::system_error);

  fs::create_directory(folder / "Update_Info_Gitee.ini");
  EXPECT_THROW(replace(folder / "Update_Info_Gitee.ini", "new"), std::system_error);
  EXPECT_TRUE(fs::is_directory(folder / "Update_Info_Gitee.ini"));

  EXPECT_EQ(fileContents(target), "old");
  EXPECT_EQ(names(folder), (std::set<fs::path>{"Update_Info_Github.ini", "Update_Info_Gitee.ini"}));
}

#ifdef _WIN32
// A live run holds its temporary file open without sharing its deletion.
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

unsigned long currentProcessId() { return GetCurrentProcessId(); }
#else
// A live run holds a lock on its temporary file.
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

unsigned long currentProcessId() { return static_cast<unsigned long>(getpid()); }
#endif

TEST_F(ReplacementTest, TemporaryFilesThatEndedRunsLeftGoAndNothingElse) {
  const std::set<fs::path> left = {"Update_Info_Github.ini.4242.tmp",
                                   "Update_Info_Github.ini.4242-7.tmp"};
  const std::set<fs::path> kept = {
      "Update_Info_Github.ini",         "Update_Info_Github.ini.live.tmp",
      "Update_Info_Github.ini.backup",  "Update_Info_Github.ini.tmp",
      "Update_Info_Github.ini.12a.tmp", "Update_Info_Gitee.ini.4242.tmp",  // the other target's
  };
  for (const fs::path& name : left) writeFile(folder / name, "a broken-off body");
  for (const fs::path& name : kept) writeFile(folder / name, "kept");
  // Named like temporary files, but none: they stay.
  std::set<fs::path> notFiles = {"Update_Info_Github.ini.99.tmp"};
  fs::create_directory(folder / "Update_Info_Github.ini.99.tmp");
#ifndef _WIN32
  notFiles.insert("Update_Info_Github.ini.98.tmp");
  ASSERT_EQ(mkfifo((folder / "Update_Info_Github.ini.98.tmp").c_str(), 0666), 0);
#endif
  {
    // A live run that holds this process's first name: the next attempt's is taken.
    const fs::path ownFirst = targetName + temporaryFileSuffix(currentProcessId(), 0);
    const LiveRun live(folder / "Update_Info_Github.ini.31.tmp");
    const LiveRun liveOfOwnIdentifier(folder / ownFirst);
    replace(target, "new");
    std::set<fs::path> expected = kept;
    expected.insert(notFiles.begin(), notFiles.end());
    expected.insert({"Update_Info_Github.ini.31.tmp", ownFirst});
    EXPECT_EQ(names(folder), expected);
    EXPECT_EQ(fileContents(target), "new");
  }
  // Once those runs have ended, their files go too.
  replace(target, "newer");
  std::set<fs::path> expected = kept;
  expected.insert(notFiles.begin(), notFiles.end());
  EXPECT_EQ(names(folder), expected);
  EXPECT_EQ(fileContents(target), "newer");
}

#ifndef _WIN32
TEST_F(ReplacementTest, ATargetThatIsAPipeNoOneReadsFailsAtOnce) {
  ASSERT_EQ(mkfifo(target.c_str(), 0666), 0);
  EXPECT_THROW(replace(target, "new"), std::system_error);
  EXPECT_TRUE(fs::is_fifo(target));
  EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
}

mode_t createdFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0);
  return status.st_mode;
}

TEST_F(ReplacementTest, TheTargetKeepsItsPermissionBitsAlone) {
  for (const mode_t mode : {0640u, 04755u, 02770u}) {
    writeFile(target, "old");
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    replace(target, "new");
    EXPECT_EQ(modeOf(target), S_IFREG | (mode & 0777)) << std::oct << mode;
  }
}

TEST_F(ReplacementTest, ATargetThatIsALinkBecomesAFileOfItsOwnAndTheLinkedFileStays) {
  const fs::path program = folder / "program";
  writeFile(program, "old");
  ASSERT_EQ(chmod(program.c_str(), 04755), 0);
  fs::create_symlink(program, target);
  replace(target, "new");
  EXPECT_EQ(modeOf(target), S_IFREG | createdFileMode());
  EXPECT_EQ(fileContents(target), "new");
  EXPECT_EQ(modeOf(program), S_IFREG | 04755);
  EXPECT_EQ(fileContents(program), "old");
}
#else
// Read-only targets are tested on POSIX, as an unprivileged user: Wine run as root writes them
// (Wine 10 as Wine 8). A reader that does not share writing fails the same way.
TEST_F(ReplacementTest, ATargetHeldOpenByAReaderStaysAsItWas) {
  writeFile(target, "old");
  const HANDLE reader = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_THROW(replace(target, "new"), std::system_error);
  CloseHandle(reader);
  EXPECT_EQ(fileContents(target), "old");
  EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
}

// A reader that opened the target as the C runtime's fopen does, sharing reading and writing
// but not deletion, and does not let go: the target is written in place.
TEST_F(ReplacementTest, ATargetHeldOpenByAnFopenReaderIsWrittenInPlace) {
  writeFile(target, "old");
  const HANDLE reader =
      CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  replace(target, "new");
  char text[8];
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(reader, text, sizeof text, &read, nullptr));
  EXPECT_EQ(std::string(text, read), "new");
  CloseHandle(reader);
  EXPECT_EQ(fileContents(target), "new");
  EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
}
#endif

}  // namespace
