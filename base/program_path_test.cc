#include "base/program_path.h"

#include <gtest/gtest.h>

namespace {

TEST(OwnProgramPath, IsTheAbsolutePathOfThisTestProgram) {
  const std::filesystem::path path = ownProgramPath();
  EXPECT_TRUE(path.is_absolute()) << path;
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  EXPECT_EQ(path.stem(), "base_unit_tests") << path;
}

}  // namespace
