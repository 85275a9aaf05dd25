#pragma once

// Files for the unit tests: a folder of one test's own, and whole-file reads and writes.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

// A fresh folder under the system's temporary folder, removed with all it holds at the end.
// Its name is unique across the test programs that ctest runs side by side.
class TestFolder {
 public:
  TestFolder() {
    static std::atomic<unsigned> count{0};
    path_ =
        std::filesystem::temp_directory_path() /
        ("ambrelux-test-" + std::to_string(std::random_device{}()) + "-" + std::to_string(count++));
    std::filesystem::create_directory(path_);
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The bytes of the file at `path`; empty when there is none.
inline std::string fileContents(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Creates or empties the file at `path` and writes `content`, byte for byte.
inline void writeFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}
