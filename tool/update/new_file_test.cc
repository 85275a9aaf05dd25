/*
 * Checks the naming of new files in both directions, from identifier and try to suffix and from a
 * whole name back to a yes or no, and then the choice of mode bits. No test here touches the disk.
 */
#include "new_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>

namespace {

const std::string copy = "Update_Info_Github.ini";

TEST(NewFileName, IsTheCopysNameWithTheMakersIdentifierAndTry) {
  EXPECT_EQ(newFileSuffix(4242, 0), ".4242.tmp");
  EXPECT_EQ(newFileSuffix(4242, 3), ".4242-3.tmp");
  // Both forms, without a number for try 0 and with one after it, must be recognised again, up to
  // the largest 32-bit identifier.
  for (const unsigned long id : {0ul, 7ul, 4294967295ul})
    for (const unsigned attempt : {0u, 1u, 99u})
      EXPECT_TRUE(isNewFileName(copy, copy + newFileSuffix(id, attempt))) << id << " " << attempt;
}

TEST(NewFileName, NothingElseIsTakenForOne) {
  // Each of these may be someone's own file, or another copy's new file.
  const char* const others[] = {
      "Update_Info_Github.ini",        "Update_Info_Github.ini.tmp",
      "Update_Info_Github.ini..tmp",   "Update_Info_Github.ini.12",
      "Update_Info_Github.ini.12.tmp.bak", "Update_Info_Github.ini.12-.tmp",
      "Update_Info_Github.ini.-1.tmp", "Update_Info_Github.ini.12-3-4.tmp",
      "Update_Info_Github.ini.12a.tmp", "Update_Info_Github.ini.backup",
      "Update_Info_Github.ini.12.TMP", "Update_Info_Github.ini 12.tmp",
      "Update_Info_Gitee.ini.12.tmp",  "x.Update_Info_Github.ini.12.tmp",
      "Update_Info_Github.12.tmp",     "Update_Info_Github.ini.AbC123",
  };
  for (const char* name : others) EXPECT_FALSE(isNewFileName(copy, name)) << name;
}

#ifndef _WIN32
TEST(PermissionsToKeep, ARegularFilesPermissionBitsAloneNothingFromAnythingElse) {
  struct Case {
    mode_t mode;
    std::optional<mode_t> kept;
  };
  // A regular file of mode 0 yields the value 0, which differs from nothing: the new file is then
  // to have no permissions, rather than keep its own.
  const Case cases[] = {
      {S_IFREG | 0640, 0640},
      {S_IFREG | 04755, 0755},  // a copy that some program's file was linked to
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

}  // namespace
