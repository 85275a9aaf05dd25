#include "replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "new_file.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void check(int result, const char* what, const std::string& path) {
  if (result != 0) fail(what + path);
}

// An existing copy, as its replacement takes it over.
struct Copy {
  uid_t owner;
  gid_t group;
  std::optional<mode_t> permissions;
};

// The copy at `path`, which must open for writing, as it would have to if it were written in
// place; nothing when there is none yet. Owner, group and mode are the entry's own, never a
// link's target's.
std::optional<Copy> existingCopy(const std::string& path) {
  // Not held up by a FIFO that no one reads.
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) fail("cannot open for writing: " + path);
    return std::nullopt;
  }
  close(fd);
  struct stat status {};
  check(lstat(path.c_str(), &status), "cannot read the mode of ", path);
  return Copy{status.st_uid, status.st_gid, permissionsToKeep(status.st_mode)};
}

std::string folderOf(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  return folder.empty() ? "." : folder.native();
}

// Removes the new files for the copy named `copy` that runs ended midway left in `folder`. A
// live run holds a lock on its own, which ends with the run however it ends. Only a tidying
// up: what cannot be listed, opened or removed stays, and the replacement goes on.
void removeLeftNewFiles(const std::string& folder, const std::string& copy) {
  DIR* const dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    if (!isNewFileName(copy, entry->d_name)) continue;
    const int fd = openat(dirfd(dir), entry->d_name,
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlinkat(dirfd(dir), entry->d_name, 0);
    close(fd);
  }
  closedir(dir);
}

// Tries names of this run's own beside `target` with `make`, which returns false with errno
// when it fails, until one is free; returns it, or nothing with errno.
template <typename Make>
std::optional<std::string> ownName(const std::string& target, Make make) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string name = target + newFileSuffix(static_cast<unsigned long>(getpid()), attempt);
    if (make(name)) return name;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Locks a new file for as long as this run has it open, so that no other run takes it for
// one left behind. Where the file system has no locks, no other run can lock it either, and
// so none removes it. False when another run holds it: it is removing it.
bool lock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

void writeAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t written = write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + path);
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
}

// Where the folder takes no new file but the copy may be written, it is written in place.
void writeInPlace(const std::string& path, std::string_view content) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) fail("cannot open for writing: " + path);
  try {
    writeAll(fd, content, path);
    check(fsync(fd), "cannot flush ", path);
  } catch (...) {
    close(fd);
    throw;
  }
  check(close(fd), "cannot close ", path);
}

// Gives a new file the copy's owner and group where this run may give the file away (else the
// group alone, else the file stays this run's own), and a regular copy's permission bits.
void takeOver(int fd, const Copy& copy, const std::string& target) {
  if (fchown(fd, copy.owner, copy.group) != 0) {
    if (errno != EPERM) fail("cannot give a new file the owner of " + target);
    if (fchown(fd, static_cast<uid_t>(-1), copy.group) != 0 && errno != EPERM)
      fail("cannot give a new file the group of " + target);
  }
  if (copy.permissions)
    check(fchmod(fd, *copy.permissions), "cannot set the mode of a new file for ", target);
}

// The replacement of one copy, from its first piece to the new file in the copy's place.
class Replacement {
 public:
  explicit Replacement(const std::filesystem::path& path)
      : target_(path.native()), folder_(folderOf(path)), copyName_(path.filename().native()) {}
  ~Replacement() {
    if (name_) unlink(name_->c_str());
    if (fd_ >= 0) close(fd_);
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  void append(std::string_view piece) {
    if (!opened_) open();
    if (inPlace_)
      inPlace_->append(piece);
    else
      writeAll(fd_, piece, target_);
  }

  void commit() {
    if (!opened_) open();
    if (inPlace_) return writeInPlace(target_, *inPlace_);
    if (copy_) takeOver(fd_, *copy_, target_);
    check(fsync(fd_), "cannot flush a new file for ", target_);
    if (!name_) name_ = linkNewFile();
    check(rename(name_->c_str(), target_.c_str()), "cannot replace ", target_);
    name_.reset();
    // Flushed and in place: the descriptor holds nothing more than the lock.
    close(std::exchange(fd_, -1));
  }

 private:
  void open() {
    opened_ = true;
    copy_ = existingCopy(target_);
    removeLeftNewFiles(folder_, copyName_);
    fd_ = createNewFile();
    if (fd_ >= 0) return;
    // A folder that takes no new file: an existing copy is written in place, once whole.
    if ((errno != EACCES && errno != EPERM) || !copy_)
      fail("cannot create a file beside " + target_);
    inPlace_.emplace();
  }

  // A new file in the copy's folder: unnamed where the file system has such files, so that
  // nothing of it outlasts the run, else under a name of this run's own. -1 with errno when
  // the folder takes none.
  int createNewFile() {
#ifdef O_TMPFILE
    const int unnamed = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0) {
      lock(unnamed);  // no other run can have it
      return unnamed;
    }
    // EISDIR: a kernel that has no unnamed files.
    if (errno != EOPNOTSUPP && errno != EISDIR) return -1;
#endif
    int fd = -1;
    name_ = ownName(target_, [&fd](const std::string& name) {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd < 0) return false;
      // Another run that took the name for one left behind before the lock has removed it.
      struct stat status {};
      if (lock(fd) && fstat(fd, &status) == 0 && status.st_nlink > 0) return true;
      close(std::exchange(fd, -1));
      errno = EEXIST;
      return false;
    });
    return fd;
  }

  // Gives the whole unnamed new file a name of this run's own beside the copy.
  std::string linkNewFile() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    std::optional<std::string> name = ownName(target_, [&](const std::string& candidate) {
      // Through /proc, which any user may; else through the descriptor itself, which older
      // kernels let only a privileged user do.
      return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
             (errno == ENOENT && linkat(fd_, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0);
    });
    if (!name) fail("cannot name a new file for " + target_);
    return *std::move(name);
  }

  const std::string target_, folder_, copyName_;
  bool opened_ = false;
  std::optional<Copy> copy_;
  int fd_ = -1;
  std::optional<std::string> name_;     // the new file's while it has one
  std::optional<std::string> inPlace_;  // the content, where the folder takes no new file
};

}  // namespace

void replaceFile(const std::filesystem::path& path,
                 const std::function<void(const ContentSink&)>& produce) {
  Replacement replacement(path);
  produce([&replacement](std::string_view piece) { replacement.append(piece); });
  replacement.commit();
}
