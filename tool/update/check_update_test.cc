#include "tool/update/check_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/test_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string github = githubAddress;
const std::string gitee = giteeAddress;

// A fresh target folder per test.
class CheckUpdate : public testing::Test {
 protected:
  TestFolder scratch;
  const fs::path folder = scratch.path();

  std::string inputpath() const {
    const std::u8string text = folder.u8string();
    return std::string(text.begin(), text.end());
  }
};

struct Request {
  std::string url;
  std::vector<std::string> headers;
};

TEST_F(CheckUpdate, AsksBothServicesInOrderWithTheBrowsersUserAgentAlone) {
  std::vector<Request> requests;
  std::ostringstream out;
  checkUpdate(
      inputpath(), out,
      [&](const std::string& url, std::span<const std::string> headers, const BodySink& sink) {
        requests.push_back({url, {headers.begin(), headers.end()}});
        sink("body of " + url);
      });
  const std::vector<std::string> headers = {std::string("User-Agent: ") + userAgent};
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, github);
  EXPECT_EQ(requests[1].url, gitee);
  EXPECT_EQ(requests[0].headers, headers);
  EXPECT_EQ(requests[1].headers, headers);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(fileContents(folder / "Update_Info_Github.ini"), "body of " + github);
  EXPECT_EQ(fileContents(folder / "Update_Info_Gitee.ini"), "body of " + gitee);
}

TEST_F(CheckUpdate, EachFailedAttemptPrintsOneLineAndTheOtherStillRuns) {
  struct Case {
    bool githubFails, giteeFails;
    const char* out;
  };
  const Case cases[] = {
      {false, false, ""},
      {true, false, "failed\n"},
      {false, true, "failed\n"},
      {true, true, "failed\nfailed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "github fails " << c.githubFails << ", gitee fails " << c.giteeFails);
    fs::remove_all(folder);
    fs::create_directory(folder);
    std::vector<std::string> asked;
    std::ostringstream out;
    checkUpdate(inputpath(), out,
                [&](const std::string& url, std::span<const std::string>, const BodySink& sink) {
                  asked.push_back(url);
                  if (url == github ? c.githubFails : c.giteeFails)
                    throw std::runtime_error("unreachable");
                  sink("new");
                });
    EXPECT_EQ(asked, (std::vector<std::string>{github, gitee}));
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(fs::exists(folder / "Update_Info_Github.ini"), !c.githubFails);
    EXPECT_EQ(fs::exists(folder / "Update_Info_Gitee.ini"), !c.giteeFails);
  }
}

TEST_F(CheckUpdate, ACopyThatCannotBeWrittenFailsItsAttemptAlone) {
  fs::create_directory(folder / "Update_Info_Github.ini");
  std::ostringstream out;
  int calls = 0;
  checkUpdate(inputpath(), out,
              [&](const std::string&, std::span<const std::string>, const BodySink& sink) {
                ++calls;
                sink("new");
              });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(out.str(), "failed\n");
  EXPECT_TRUE(fs::is_directory(folder / "Update_Info_Github.ini"));
  EXPECT_EQ(fileContents(folder / "Update_Info_Gitee.ini"), "new");
}

TEST_F(CheckUpdate, TheBodyGoesToTheCopyAsItComesAndReplacesItOnlyWhole) {
  writeFile(folder / "Update_Info_Github.ini", "old");
  writeFile(folder / "Update_Info_Gitee.ini", "old");
  std::ostringstream out;
  checkUpdate(inputpath(), out,
              [&](const std::string& url, std::span<const std::string>, const BodySink& sink) {
                const fs::path copy =
                    folder / (url == github ? "Update_Info_Github.ini" : "Update_Info_Gitee.ini");
                for (const char* piece : {"[Update]\r\n", "Version=2\r\n"}) {
                  sink(piece);
                  EXPECT_EQ(fileContents(copy), "old");
                }
                if (url == gitee) throw std::runtime_error("the response broke off");
              });
  EXPECT_EQ(out.str(), "failed\n");
  EXPECT_EQ(fileContents(folder / "Update_Info_Github.ini"), "[Update]\r\nVersion=2\r\n");
  EXPECT_EQ(fileContents(folder / "Update_Info_Gitee.ini"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(CheckUpdate, ABodyPastTheLimitFailsItsDownloadAndStopsIt) {
  struct Case {
    std::size_t size;
    const char* out;
  };
  const Case cases[] = {{updateInfoLimit, ""}, {updateInfoLimit + 1, "failed\n"}};
  const std::string piece(1 << 20, '\0');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    writeFile(folder / "Update_Info_Github.ini", "old");
    std::size_t handed = 0;
    std::ostringstream out;
    checkUpdate(inputpath(), out,
                [&](const std::string& url, std::span<const std::string>, const BodySink& sink) {
                  if (url == gitee) return sink("mirror");
                  for (handed = 0; handed < c.size;) {
                    const std::size_t size = std::min(piece.size(), c.size - handed);
                    handed += size;
                    sink({piece.data(), size});
                  }
                });
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(handed, c.size);
    EXPECT_EQ(fs::file_size(folder / "Update_Info_Github.ini"), *c.out ? 3 : c.size);
    EXPECT_EQ(fileContents(folder / "Update_Info_Gitee.ini"), "mirror");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
  }

  // A server that sends without end is stopped at the limit.
  std::size_t handed = 0;
  std::ostringstream out;
  checkUpdate(inputpath(), out,
              [&](const std::string& url, std::span<const std::string>, const BodySink& sink) {
                if (url == gitee) return sink("mirror");
                for (handed = 0; handed < 4 * updateInfoLimit; handed += piece.size()) sink(piece);
              });
  EXPECT_EQ(out.str(), "failed\n");
  EXPECT_EQ(handed, updateInfoLimit);
  EXPECT_EQ(fileContents(folder / "Update_Info_Github.ini"), "old");
}

}  // namespace
