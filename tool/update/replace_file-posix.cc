#include "replace_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "new_file.h"

namespace {

void check(int result, const char* what, const std::filesystem::path& path) {
  if (result != 0) fail(what, path);
}

std::string folderOf(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  return folder.empty() ? "." : folder.native();
}

// Locks a new file for as long as this run has it open, so that no other run takes it for
// one left behind. Where the file system has no locks, no other run can lock it either, and
// so none removes it. False when another run holds it: it is removing it.
bool lock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

void writeAll(int fd, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    const ssize_t written = write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write ", path);
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
}

// Gives a new file the copy's owner and group where this run may give the file away (else the
// group alone, else the file stays this run's own), and a regular copy's permission bits.
void takeOver(int fd, const Copy& copy, const std::filesystem::path& target) {
  if (fchown(fd, copy.owner, copy.group) != 0) {
    if (errno != EPERM) fail("cannot give a new file the owner of ", target);
    if (fchown(fd, static_cast<uid_t>(-1), copy.group) != 0 && errno != EPERM)
      fail("cannot give a new file the group of ", target);
  }
  if (copy.permissions)
    check(fchmod(fd, *copy.permissions), "cannot set the mode of a new file for ", target);
}

// Gives the whole unnamed new file a name of this run's own beside the copy.
std::filesystem::path linkNewFile(int fd, const std::filesystem::path& target) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::optional<std::filesystem::path> name =
      ownName(target, [&](const std::filesystem::path& candidate) {
        // Through /proc, which any user may; else through the descriptor itself, which older
        // kernels let only a privileged user do.
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && linkat(fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0))
          return NameTry::made;
        return errno == EEXIST ? NameTry::taken : NameTry::failed;
      });
  if (!name) fail("cannot name a new file for ", target);
  return *std::move(name);
}

// An unnamed new file in the folder of `target`; false with errno when there is none.
bool makeUnnamedFile([[maybe_unused]] const std::filesystem::path& target,
                     [[maybe_unused]] NewFile& file) {
#ifdef O_TMPFILE
  file.file.reset(open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!file.file) return false;
  lock(file.file.get());  // no other run can have it
  return true;
#else
  errno = EOPNOTSUPP;
  return false;
#endif
}

// A new file under a name of this run's own beside `target`; false with errno when there is none.
bool makeNamedFile(const std::filesystem::path& target, NewFile& file) {
  std::optional<std::filesystem::path> name =
      ownName(target, [&file](const std::filesystem::path& candidate) {
        constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
        file.file.reset(open(candidate.c_str(), flags, 0666));
        if (!file.file) return errno == EEXIST ? NameTry::taken : NameTry::failed;
        // Another run that took the name for one left behind before the lock has removed it.
        struct stat status {};
        if (lock(file.file.get()) && fstat(file.file.get(), &status) == 0 && status.st_nlink > 0)
          return NameTry::made;
        file.file.reset();
        errno = EEXIST;
        return NameTry::taken;
      });
  if (!name) return false;
  file.name = *std::move(name);
  return true;
}

}  // namespace

NewFile::~NewFile() {
  // Removed while still locked: no other run takes it meanwhile for one left behind.
  if (!name.empty()) unlink(name.c_str());
}

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

// Owner, group and mode are the entry's own, never a link's target's.
std::optional<Copy> existingCopy(const std::filesystem::path& target) {
  {
    // Not held up by a FIFO that no one reads.
    const OwnedDescriptor file(
        open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) {
      if (errno != ENOENT) fail("cannot open for writing: ", target);
      return std::nullopt;
    }
  }
  struct stat status {};
  check(lstat(target.c_str(), &status), "cannot read the mode of ", target);
  return Copy{status.st_uid, status.st_gid, permissionsToKeep(status.st_mode)};
}

// A live run holds a lock on its own new file, which ends with the run however it ends.
void removeLeftNewFiles(const std::filesystem::path& target) {
  const std::string copy = target.filename().native();
  const OwnedFolderStream folder(opendir(folderOf(target).c_str()));
  if (!folder) return;
  while (const dirent* entry = readdir(folder.get())) {
    if (!isNewFileName(copy, entry->d_name)) continue;
    const OwnedDescriptor file(openat(dirfd(folder.get()), entry->d_name,
                                      O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    if (!file) continue;
    struct stat status {};
    if (fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
        flock(file.get(), LOCK_EX | LOCK_NB) == 0)
      unlinkat(dirfd(folder.get()), entry->d_name, 0);
  }
}

// Unnamed where the file system has such files, so that nothing of it outlasts the run, else
// under a name of this run's own.
bool makeNewFile(const std::filesystem::path& target, NewFile& file) {
  if (makeUnnamedFile(target, file)) return true;
  // EISDIR: a kernel that has no unnamed files.
  if ((errno == EOPNOTSUPP || errno == EISDIR) && makeNamedFile(target, file)) return true;
  if (errno == EACCES || errno == EPERM) return false;
  fail("cannot create a file beside ", target);
}

void writeNewFile(NewFile& file, std::string_view piece, const std::filesystem::path& target) {
  writeAll(file.file.get(), piece, target);
}

void putInPlace(NewFile& file, const std::filesystem::path& target,
                const std::optional<Copy>& copy) {
  if (copy) takeOver(file.file.get(), *copy, target);
  check(fsync(file.file.get()), "cannot flush a new file for ", target);
  if (file.name.empty()) file.name = linkNewFile(file.file.get(), target);
  check(rename(file.name.c_str(), target.c_str()), "cannot replace ", target);
  file.name.clear();
  // Flushed and in place: the descriptor holds nothing more than the lock.
  file.file.reset();
}

void writeInPlace(const std::filesystem::path& target, std::string_view content) {
  constexpr int flags = O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  OwnedDescriptor file(open(target.c_str(), flags));
  if (!file) fail("cannot open for writing: ", target);
  writeAll(file.get(), content, target);
  check(fsync(file.get()), "cannot flush ", target);
  check(close(file.release()), "cannot close ", target);
}
