#include "replace_file.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::set<fs::path> names(const fs::path& folder) {
  std::set<fs::path> result;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    result.insert(entry.path().filename());
  return result;
}

class ReplaceFile : public testing::Test {
 protected:
  void SetUp() override {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    folder = fs::temp_directory_path() /
             ("ambrelux-replace-file-" + std::string(test->name()) + "-" +
              std::to_string(std::random_device{}()));
    fs::create_directory(folder);
    copy = folder / "Update_Info_Github.ini";
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path folder, copy;
};

TEST_F(ReplaceFile, WritesTheContentByteForByteAndLeavesNothingElse) {
  const std::string bodies[] = {std::string("[Update]\r\nVersion=2\n\0\xff\x1a", 17), "", "short"};
  for (const std::string& body : bodies) {
    replaceFile(copy, body);
    EXPECT_EQ(contents(copy), body);
    EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
  }
}

TEST_F(ReplaceFile, AFailureLeavesTheOldCopyAndNoNewFile) {
  write(copy, "old");
  const fs::path missing = folder / "missing" / "Update_Info_Github.ini";
  EXPECT_THROW(replaceFile(missing, "new"), std::system_error);
  EXPECT_FALSE(fs::exists(folder / "missing"));

  const fs::path underFile = copy / "Update_Info_Github.ini";
  EXPECT_THROW(replaceFile(underFile, "new"), std::system_error);

  fs::create_directory(folder / "Update_Info_Gitee.ini");
  EXPECT_THROW(replaceFile(folder / "Update_Info_Gitee.ini", "new"), std::system_error);
  EXPECT_TRUE(fs::is_directory(folder / "Update_Info_Gitee.ini"));

  EXPECT_EQ(contents(copy), "old");
  EXPECT_EQ(names(folder), (std::set<fs::path>{"Update_Info_Github.ini", "Update_Info_Gitee.ini"}));
}

#ifndef _WIN32
TEST_F(ReplaceFile, TheCopyKeepsItsMode) {
  write(copy, "old");
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  replaceFile(copy, "new");
  EXPECT_EQ(fs::status(copy).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#else
// Read-only copies are tested on POSIX, as an unprivileged user: Wine run as root writes them.
// A copy that another process holds open without sharing it for writing fails the same way.
TEST_F(ReplaceFile, ACopyHeldOpenByAReaderStaysAsItWas) {
  write(copy, "old");
  const HANDLE reader = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_THROW(replaceFile(copy, "new"), std::system_error);
  CloseHandle(reader);
  EXPECT_EQ(contents(copy), "old");
  EXPECT_EQ(names(folder), std::set<fs::path>{"Update_Info_Github.ini"});
}
#endif

}  // namespace
