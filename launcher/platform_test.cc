#include "launcher/platform.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/sysmacros.h>
#endif

namespace {

#ifndef _WIN32
TEST(ExecutableNameInPath, IsTheFileNameWithoutTheMarkOfADeletedFile) {
  const struct {
    std::string_view path;
    bool deleted;
    std::string_view name;
  } cases[] = {
      {"/opt/gui/Ambrelux.exe", false, "Ambrelux.exe"},
      {"/opt/gui/Ambrelux.exe (deleted)", true, "Ambrelux.exe"},
      {"/Ambrelux.exe (deleted)", true, "Ambrelux.exe"},
      // A file that is named so.
      {"/opt/gui/Ambrelux.exe (deleted)", false, "Ambrelux.exe (deleted)"},
      // Only the one mark that the system adds, and only at the end.
      {"/opt/gui/Ambrelux.exe (deleted) (deleted)", true, "Ambrelux.exe (deleted)"},
      {"/opt/old (deleted)/Ambrelux.exe", false, "Ambrelux.exe"},
      {"/opt/old (deleted)/Ambrelux.exe", true, "Ambrelux.exe"},
      {"/opt/gui/Ambrelux.exe(deleted)", true, "Ambrelux.exe(deleted)"},
      {"/opt/gui/Ambrelux.exe (deleted).old", true, "Ambrelux.exe (deleted).old"},
  };
  for (const auto& [path, deleted, name] : cases)
    EXPECT_EQ(executableNameInPath(path, deleted), name) << path << (deleted ? ", deleted" : "");
}

TEST(PathOfMappedFile, IsThePathOfTheLineWithTheFilesDeviceAndInode) {
  // As /proc/ID/maps has it: the map of a program at a long path, and of a library.
  const std::string program = "/deep/" + std::string(5000, 'x') + "/Ambrelux.exe";
  const std::string maps =
      "5581c2a00000-5581c2a02000 r--p 00000000 fe:00 11167794                   " + program +
      "\n"
      "5581c2a02000-5581c2a06000 r-xp 00002000 fe:00 11167794                   " +
      program +
      "\n"
      "5581c3b1e000-5581c3b3f000 rw-p 00000000 00:00 0                          [heap]\n"
      "7f2a1c000000-7f2a1c021000 rw-p 00000000 00:00 0 \n"
      "7f2a1d5e0000-7f2a1d608000 r--p 00000000 fe:00 11167795                   /usr/lib/"
      "x86_64-linux-gnu/libc.so.6\n"
      "7f2a1d800000-7f2a1d801000 r--p 00000000 103:1a 11167796                  /opt/a b/"
      "Ambrelux.exe (deleted)\n"
      "7f2a1d900000-7f2a1d901000 r--p 00000000 00:1f 42                         /two\\012lines\n"
      "7ffd8d1f0000-7ffd8d212000 rw-p 00000000 00:00 0                          [stack]";
  const struct {
    dev_t device;
    ino_t inode;
    std::optional<std::string> path;
  } cases[] = {
      {makedev(0xfe, 0), 11167794, program},
      {makedev(0xfe, 0), 11167795, "/usr/lib/x86_64-linux-gnu/libc.so.6"},
      // Blanks, the system's mark, a minor number past two digits, a line without a line end.
      {makedev(0x103, 0x1a), 11167796, "/opt/a b/Ambrelux.exe (deleted)"},
      {makedev(0, 0x1f), 42, "/two\nlines"},
      // Another file's inode on the device, or the inode on another device.
      {makedev(0xfe, 0), 11167797, std::nullopt},
      {makedev(0xfe, 1), 11167794, std::nullopt},
      {makedev(0xfd, 0), 11167794, std::nullopt},
      {makedev(0x103, 0x1b), 11167796, std::nullopt},
      // An anonymous mapping is of no file.
      {makedev(0, 0), 0, std::nullopt},
  };
  for (const auto& [device, inode, path] : cases)
    EXPECT_EQ(pathOfMappedFile(maps, device, inode), path)
        << std::hex << major(device) << ":" << minor(device) << std::dec << " " << inode;
  EXPECT_EQ(pathOfMappedFile("", makedev(0xfe, 0), 11167794), std::nullopt);
}
#endif

}  // namespace
