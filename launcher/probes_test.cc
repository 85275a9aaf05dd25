#include "probes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <string>
#include <system_error>

#include "platform.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder of this test's own, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> count{0};
    path_ = fs::temp_directory_path() /
            ("launcher-test-" + ownProgramPath().stem().string() + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
             std::to_string(count++));
    fs::create_directory(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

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
  TempFolder folder;
  const fs::path plain = folder.path() / "plain";
  const fs::path nonAscii = folder.path() / fs::path(u8"Ünïcödé 日本");
  for (const fs::path& path : {plain, nonAscii}) {
    fs::create_directory(path);
    EXPECT_TRUE(probeFolder(path)) << path;
    EXPECT_TRUE(fs::is_empty(path)) << path;
  }
}

TEST(ProbeFolder, LeftoverProbeFileIsDeleted) {
  TempFolder folder;
  writeFile(folder.path() / "admintest.tmp", "left by a failed write");
  EXPECT_TRUE(probeFolder(folder.path()));
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(ProbeFolder, FolderNamedLikeTheProbeFileGivesNoAnswer) {
  TempFolder folder;
  fs::create_directory(folder.path() / "admintest.tmp");
  EXPECT_THROW(probeFolder(folder.path()), std::system_error);
  EXPECT_TRUE(fs::is_directory(folder.path() / "admintest.tmp"));
}

TEST(ProbeFolder, MissingFolderFails) {
  TempFolder folder;
  EXPECT_FALSE(probeFolder(folder.path() / "missing"));
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

#ifndef _WIN32
TEST(ProbeFolder, DanglingLinkIsDeletedNotFollowed) {
  TempFolder folder;
  fs::create_symlink(folder.path() / "target", folder.path() / "admintest.tmp");
  EXPECT_TRUE(probeFolder(folder.path()));
  EXPECT_TRUE(fs::is_empty(folder.path()));
}
#endif

TEST(RemoveSafe, DeletesFilesOnly) {
  TempFolder folder;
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
