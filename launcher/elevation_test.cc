#include "launcher/elevation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RightsOfToken, OnlyWhatARelaunchCanRaiseIsElevatable) {
  const struct {
    bool elevated;
    ElevationType type;
    bool accountControl;
    Rights rights;
  } cases[] = {
      // An administrator's full token, and one with User Account Control off or none to pair.
      {true, ElevationType::full, true, Rights::administrator},
      {true, ElevationType::unlinked, true, Rights::administrator},
      {true, ElevationType::unlinked, false, Rights::administrator},
      // An administrator's limited token: the consent prompt gives the full one.
      {false, ElevationType::limited, true, Rights::elevatable},
      // A standard user: the credential prompt, which User Account Control alone shows.
      {false, ElevationType::unlinked, true, Rights::elevatable},
      {false, ElevationType::unlinked, false, Rights::fixed},
      {false, ElevationType::full, true, Rights::fixed},
  };
  for (const auto& [elevated, type, accountControl, rights] : cases)
    EXPECT_EQ(rightsOfToken(elevated, type, accountControl), rights)
        << elevated << " " << static_cast<int>(type) << " " << accountControl;
}

TEST(IsRelaunchMark, IsTheOwnPathWholeOrSplitAtItsBlanks) {
  const std::string self = "C:\\Program Files\\Ambrelux  Tools\\Ambrelux-Start.exe";
  const struct {
    std::vector<std::string> arguments;
    bool mark;
  } cases[] = {
      {{self}, true},
      // As Windows splits the unquoted parameter: runs of blanks part the words.
      {{"C:\\Program", "Files\\Ambrelux", "Tools\\Ambrelux-Start.exe"}, true},
      {{}, false},
      {{"C:\\Program"}, false},
      {{"C:\\Program", "Files\\Ambrelux"}, false},
      {{"C:\\Program", "Files\\Ambrelux", "Tools\\Ambrelux-Start.exe", "x"}, false},
      {{"c:\\program", "files\\ambrelux", "tools\\ambrelux-start.exe"}, false},
      {{self, self}, false},
      {{"C:\\Program Files\\Ambrelux Tools\\Ambrelux-Start.exe"}, false},
  };
  for (const auto& [arguments, mark] : cases)
    EXPECT_EQ(isRelaunchMark(arguments, self), mark) << testing::PrintToString(arguments);
  EXPECT_TRUE(
      isRelaunchMark(std::vector<std::string>{"/opt/a/Ambrelux-Start"}, "/opt/a/Ambrelux-Start"));
}

TEST(WhenNotWritable, RelaunchesOnlyWhereItCanRaiseTheRightsAndNeverAgain) {
  const struct {
    Rights rights;
    bool relaunched;
    WhenNotWritable action;
  } cases[] = {
      {Rights::elevatable, false, WhenNotWritable::relaunch},
      {Rights::elevatable, true, WhenNotWritable::startAmbrelux},
      {Rights::administrator, false, WhenNotWritable::startAmbrelux},
      {Rights::administrator, true, WhenNotWritable::startAmbrelux},
      {Rights::fixed, false, WhenNotWritable::startAmbrelux},
      {Rights::fixed, true, WhenNotWritable::startAmbrelux},
  };
  for (const auto& [rights, relaunched, action] : cases)
    EXPECT_EQ(whenNotWritable(rights, relaunched), action)
        << static_cast<int>(rights) << " " << relaunched;
}

}  // namespace
