#include "platform.h"

#include <gtest/gtest.h>

namespace {

#ifndef _WIN32
TEST(ExecutableNameInLink, IsTheFileNameWithoutTheMarkOfAReplacedFile) {
  const struct {
    std::string_view link, name;
  } cases[] = {
      {"/opt/gui/Ambrelux.exe", "Ambrelux.exe"},
      {"/opt/gui/Ambrelux.exe (deleted)", "Ambrelux.exe"},
      {"/Ambrelux.exe (deleted)", "Ambrelux.exe"},
      // Only the one mark that the system adds, and only at the end.
      {"/opt/gui/Ambrelux.exe (deleted) (deleted)", "Ambrelux.exe (deleted)"},
      {"/opt/old (deleted)/Ambrelux.exe", "Ambrelux.exe"},
      {"/opt/gui/Ambrelux.exe(deleted)", "Ambrelux.exe(deleted)"},
      {"/opt/gui/Ambrelux.exe (deleted).old", "Ambrelux.exe (deleted).old"},
  };
  for (const auto& [link, name] : cases) EXPECT_EQ(executableNameInLink(link), name) << link;
}
#endif

}  // namespace
