#include "tool/image/image_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <istream>
#include <iterator>
#include <string>

#include "testing/test_folder.h"

namespace {

using namespace std::string_literals;

TEST(ImageFile, ReadsARegularFileAndSeeksInIt) {
  TestFolder folder;
  const std::string content = "GIF89a\x02\x00\x02\x00 and the rest"s;
  writeFile(folder.path() / "image.gif", content);
  const auto file = openImageFile(folder.path() / "image.gif");
  std::istream image(file.get());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(image), {}), content);
  image.clear();
  image.seekg(6);
  image.seekg(4, std::ios::cur);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(image), {}), content.substr(10));
}

TEST(ImageFile, EndsAtTheSizeThatTheFileHadWhenOpened) {
  TestFolder folder;
  const std::string content(100'000, 'a');
  writeFile(folder.path() / "image.gif", content);
  const auto file = openImageFile(folder.path() / "image.gif");
  std::ofstream(folder.path() / "image.gif", std::ios::binary | std::ios::app) << "appended";
  std::istream image(file.get());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(image), {}), content);
  image.clear();
  image.seekg(-3, std::ios::end);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(image), {}), "aaa");
}

}  // namespace
