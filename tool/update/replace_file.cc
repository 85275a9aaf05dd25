#include "replace_file.h"

#include <optional>
#include <string>

#include "base/last_error.h"
#include "base/utf8.h"

namespace {

namespace fs = std::filesystem;

// Far more than runs of one process identifier can have left behind.
constexpr unsigned kNameAttempts = 100;

[[noreturn]] void fail(const char* what, const fs::path& path) {
  throwLastError(what + utf8FromPath(path));
}

bool takeDigits(std::string_view& text) {
  size_t count = 0;
  while (count < text.size() && text[count] >= '0' && text[count] <= '9') ++count;
  text.remove_prefix(count);
  return count > 0;
}

bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

enum class NameTry { made, taken, failed };

// Tries the temporary file names of process `pid` for `target` with `make` until one is made;
// nothing, with the system's last error, when `make` fails or every name is taken.
template <typename Make>
std::optional<fs::path> ownName(const fs::path& target, unsigned long pid, Make make) {
  for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
    fs::path name = target;
    name += temporaryFileSuffix(pid, attempt);
    switch (make(name)) {
      case NameTry::made:
        return name;
      case NameTry::taken:
        continue;
      case NameTry::failed:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

#ifdef _WIN32
#include "replace_file-win32.inc"
#else
#include "replace_file-posix.inc"
#endif

std::string temporaryFileSuffix(unsigned long pid, unsigned attempt) {
  std::string suffix = ".";
  suffix += std::to_string(pid);
  if (attempt) {
    suffix += '-';
    suffix += std::to_string(attempt);
  }
  suffix += ".tmp";
  return suffix;
}

bool isTemporaryFileName(std::string_view target, std::string_view name) {
  if (!take(name, target) || !take(name, ".") || !takeDigits(name)) return false;
  if (take(name, "-") && !takeDigits(name)) return false;
  return name == ".tmp";
}

Replacement::Replacement(fs::path target) : target_(std::move(target)) {}

Replacement::~Replacement() = default;

void Replacement::write(std::string_view piece) {
  if (!temporary_) open();
  if (inPlace_)
    inPlace_->append(piece);
  else
    writeTemporary(*temporary_, piece, target_);
}

void Replacement::commit() {
  if (!temporary_) open();
  if (inPlace_)
    writeInPlace(target_, *inPlace_);
  else
    renameOverTarget(*temporary_, target_);
}

void Replacement::open() {
  temporary_ = std::make_unique<Temporary>();
  const bool targetExists = openTargetForWriting(target_);
  removeLeftTemporaries(target_);
  if (createTemporary(*temporary_, target_)) return;
  // A folder that takes no temporary file: an existing target is written in place, once whole.
  if (!targetExists) fail("cannot create a file beside ", target_);
  inPlace_.emplace();
}
