#include "tool/update/replace_file.h"

#include <optional>
#include <string>

#include "base/last_error.h"
#include "base/utf8.h"
#include "tool/update/replace_file_platform.h"

namespace fs = std::filesystem;

namespace {

// Far more than runs of one process identifier can have left behind.
constexpr unsigned kNameAttempts = 100;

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

}  // namespace

void throwFileError(const char* what, const fs::path& path) {
  throwLastError(what + utf8FromPath(path));
}

std::optional<fs::path> ownTemporaryName(const fs::path& target, unsigned long pid,
                                         const std::function<NameTry(const fs::path&)>& make) {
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
  Output& output = opened();
  if (const auto* temporary = std::get_if<std::unique_ptr<TemporaryFile>>(&output))
    writeTemporary(**temporary, piece, target_);
  else
    std::get<InPlace>(output).append(piece);
}

void Replacement::commit() {
  Output& output = opened();
  if (const auto* temporary = std::get_if<std::unique_ptr<TemporaryFile>>(&output))
    renameOverTarget(**temporary, target_);
  else
    writeInPlace(target_, std::get<InPlace>(output));
}

Replacement::Output& Replacement::opened() {
  if (!std::holds_alternative<Unopened>(output_)) return output_;
  const bool targetExists = openTargetForWriting(target_);
  removeLeftTemporaries(target_);
  auto temporary = std::make_unique<TemporaryFile>();
  if (createTemporary(*temporary, target_)) {
    output_ = std::move(temporary);
    return output_;
  }
  // A folder that takes no temporary file: an existing target is written in place, once whole.
  if (!targetExists) throwFileError("cannot create a file beside ", target_);
  output_.emplace<InPlace>();
  return output_;
}
