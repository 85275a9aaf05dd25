#include "replace_file.h"

#include <optional>
#include <string>

#include "base/last_error.h"
#include "base/utf8.h"
#include "new_file.h"
#include "replace_file_system.h"

namespace {

// How many names of its own a run tries before it gives up: far more than runs of the same
// identifier that can have left files behind.
constexpr unsigned kNameAttempts = 100;

// The replacement of one copy, from its first piece to the new file in the copy's place.
class Replacement {
 public:
  explicit Replacement(const std::filesystem::path& path) : target_(path) {}

  void append(std::string_view piece) {
    if (!opened_) open();
    if (inPlace_)
      inPlace_->append(piece);
    else
      writeNewFile(newFile_, piece, target_);
  }

  void commit() {
    if (!opened_) open();
    if (inPlace_) return writeInPlace(target_, *inPlace_);
    putInPlace(newFile_, target_, copy_);
  }

 private:
  // Nothing in the folder is touched before the first piece.
  void open() {
    opened_ = true;
    copy_ = existingCopy(target_);
    removeLeftNewFiles(target_);
    if (makeNewFile(target_, newFile_)) return;
    // A folder that takes no new file: an existing copy is written in place, once whole.
    if (!copy_) fail("cannot create a file beside ", target_);
    inPlace_.emplace();
  }

  const std::filesystem::path target_;
  bool opened_ = false;
  std::optional<Copy> copy_;
  NewFile newFile_;
  std::optional<std::string> inPlace_;  // the content, where the folder takes no new file
};

}  // namespace

void replaceFile(const std::filesystem::path& path,
                 const std::function<void(const ContentSink&)>& produce) {
  Replacement replacement(path);
  produce([&replacement](std::string_view piece) { replacement.append(piece); });
  replacement.commit();
}

std::optional<std::filesystem::path> ownName(
    const std::filesystem::path& target,
    const std::function<NameTry(const std::filesystem::path& name)>& make) {
  for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path name = target;
    name += newFileSuffix(processId(), attempt);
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

void fail(const char* what, const std::filesystem::path& path) {
  throwLastError(what + utf8FromPath(path));
}
