#include "replace_file.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <set>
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

#ifndef _WIN32
TEST_F(ReplaceFile, ACopyThatIsAPipeNoOneReadsFailsAtOnce) {
  ASSERT_EQ(mkfifo(copy.c_str(), 0666), 0);
  EXPECT_THROW(replaceFile(copy, "new"), std::system_error);
  EXPECT_TRUE(fs::is_fifo(copy));
  EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
}

TEST_F(ReplaceFile, TheCopyKeepsItsMode) {
  writeFile(copy, "old");
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  replaceFile(copy, "new");
  EXPECT_EQ(fs::status(copy).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#else
// Read-only copies are tested on POSIX, as an unprivileged user: Wine run as root writes them.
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
#endif

}  // namespace
