#include "launcher/probes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include "base/program_path.h"
#include "testing/test_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(Judgeprocess, FindsOnlyTheExactExecutableName) {
  const std::string own = ownProgramPath().filename().string();
  std::string upper = own;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_FALSE(judgeprocess(own)) << own;
  for (const std::string& name : {upper, own + ".exe", own.substr(0, own.size() - 1),
                                  std::string("no-process-has-this-name.exe"), std::string()})
    EXPECT_TRUE(judgeprocess(name)) << name;
}

TEST(ProbeFolder, WritableFolderPassesAndKeepsNothing) {
  TestFolder folder;
  const fs::path plain = folder.path() / "plain";
  const fs::path nonAscii = folder.path() / fs::path(u8"Ünïcödé 日本");
  for (const fs::path& path : {plain, nonAscii}) {
    fs::create_directory(path);
    EXPECT_TRUE(probeFolder(path)) << path;
    EXPECT_TRUE(fs::is_empty(path)) << path;
  }
}

TEST(ProbeFolder, LeftoverProbeFileIsDeleted) {
  TestFolder folder;
  writeFile(folder.path() / "admintest.tmp", "left by a failed write");
  EXPECT_TRUE(probeFolder(folder.path()));
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(ProbeFolder, FolderNamedLikeTheProbeFileGivesNoAnswer) {
  TestFolder folder;
  fs::create_directory(folder.path() / "admintest.tmp");
  EXPECT_THROW(probeFolder(folder.path()), std::system_error);
  EXPECT_TRUE(fs::is_directory(folder.path() / "admintest.tmp"));
}

TEST(ProbeFolder, MissingFolderFails) {
  TestFolder folder;
  EXPECT_FALSE(probeFolder(folder.path() / "missing"));
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

#ifndef _WIN32
TEST(ProbeFolder, DanglingLinkIsDeletedNotFollowed) {
  TestFolder folder;
  fs::create_symlink(folder.path() / "target", folder.path() / "admintest.tmp");
  EXPECT_TRUE(probeFolder(folder.path()));
  EXPECT_TRUE(fs::is_empty(folder.path()));
}
#endif

TEST(RemoveSafe, DeletesFilesOnly) {
  TestFolder folder;
  const fs::path file = folder.path() / "file.txt";
  remove_safe(file);
  writeFile(file, "x");
  remove_safe(file);
  EXPECT_FALSE(fs::exists(file));
  fs::create_directory(file);
  EXPECT_THROW(remove_safe(file), std::system_error);
  EXPECT_TRUE(fs::is_directory(file));
}

}  // namespace
