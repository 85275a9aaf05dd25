// POSIX's steps of a Replacement. A live run holds a flock() on its temporary file, which the
// system drops when the run ends, however it ends; a later run deletes only what it can lock.

#include "tool/update/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/owned.h"
#include "tool/update/replace_file_platform.h"

namespace fs = std::filesystem;

// Deleted while still locked, so that no other run takes it meanwhile for one left behind.
TemporaryFile::~TemporaryFile() {
  if (!name.empty()) unlink(name.c_str());
}

namespace {

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

void check(int result, const char* what, const fs::path& path) {
  if (result != 0) throwFileError(what, path);
}

std::string folderOf(const fs::path& path) {
  const fs::path folder = path.parent_path();
  return folder.empty() ? "." : folder.native();
}

// False when another run holds the lock: it is deleting the file. Where the file system has no
// locks, no other run can take one either, and so none deletes the file.
bool lock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

void writeAll(int fd, std::string_view content, const fs::path& path) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throwFileError("cannot write ", path);
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
}

// Gives the temporary file the target's owner and group where this run may give a file away
// (else the group alone, else it stays this run's), and a regular target's permission bits.
// Those of the entry itself, never of a link's target.
void takeOwnerAndMode(int fd, const fs::path& target) {
  struct stat status {};
  if (lstat(target.c_str(), &status) != 0) {
    if (errno == ENOENT) return;
    throwFileError("cannot read the mode of ", target);
  }
  if (fchown(fd, status.st_uid, status.st_gid) != 0) {
    if (errno != EPERM) throwFileError("cannot give a temporary file the owner of ", target);
    if (fchown(fd, static_cast<uid_t>(-1), status.st_gid) != 0 && errno != EPERM)
      throwFileError("cannot give a temporary file the group of ", target);
  }
  if (const std::optional<mode_t> permissions = permissionsToKeep(status.st_mode))
    check(fchmod(fd, *permissions), "cannot set the mode of a temporary file for ", target);
}

// Links the whole unnamed temporary file under a name of this run's own beside the target.
fs::path linkTemporary(int fd, const fs::path& target) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::optional<fs::path> name =
      ownTemporaryName(target, processId(), [&](const fs::path& candidate) {
        // Through /proc, which any user may; else through the descriptor, which older kernels
        // allow only with CAP_DAC_READ_SEARCH.
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && linkat(fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0))
          return NameTry::made;
        return errno == EEXIST ? NameTry::taken : NameTry::failed;
      });
  if (!name) throwFileError("cannot name a temporary file for ", target);
  return *std::move(name);
}

// False, with errno, where the file system has no unnamed files.
bool createUnnamed([[maybe_unused]] TemporaryFile& temporary,
                   [[maybe_unused]] const fs::path& target) {
#ifdef O_TMPFILE
  temporary.file.reset(open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!temporary.file) return false;
  lock(temporary.file.get());  // no other run can have it
  return true;
#else
  errno = EOPNOTSUPP;
  return false;
#endif
}

// False, with errno, when no name of this run's own can be made.
bool createNamed(TemporaryFile& temporary, const fs::path& target) {
  std::optional<fs::path> name =
      ownTemporaryName(target, processId(), [&](const fs::path& candidate) {
        constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
        temporary.file.reset(open(candidate.c_str(), flags, 0666));
        if (!temporary.file) return errno == EEXIST ? NameTry::taken : NameTry::failed;
        // Unlinked already: another run took it for one left behind before the lock.
        struct stat status {};
        if (lock(temporary.file.get()) && fstat(temporary.file.get(), &status) == 0 &&
            status.st_nlink > 0)
          return NameTry::made;
        temporary.file.reset();
        errno = EEXIST;
        return NameTry::taken;
      });
  if (!name) return false;
  temporary.name = *std::move(name);
  return true;
}

}  // namespace

// False when there is nothing at `target`. Non-blocking, so that a FIFO no one reads fails at
// once.
bool openTargetForWriting(const fs::path& target) {
  const OwnedDescriptor file(open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file) return true;
  if (errno != ENOENT) throwFileError("cannot open for writing: ", target);
  return false;
}

// Deletes the temporary files that ended runs left beside `target`; what cannot be listed,
// opened or locked stays.
void removeLeftTemporaries(const fs::path& target) {
  const std::string targetName = target.filename().native();
  const OwnedFolderStream folder(opendir(folderOf(target).c_str()));
  if (!folder) return;
  while (const dirent* entry = readdir(folder.get())) {
    if (!isTemporaryFileName(targetName, entry->d_name)) continue;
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
// under a name of this run's own. False when the folder takes no file.
bool createTemporary(TemporaryFile& temporary, const fs::path& target) {
  if (createUnnamed(temporary, target)) return true;
  // EISDIR: a kernel without O_TMPFILE.
  if ((errno == EOPNOTSUPP || errno == EISDIR) && createNamed(temporary, target)) return true;
  if (errno == EACCES || errno == EPERM) return false;
  throwFileError("cannot create a file beside ", target);
}

void writeTemporary(TemporaryFile& temporary, std::string_view piece, const fs::path& target) {
  writeAll(temporary.file.get(), piece, target);
}

void renameOverTarget(TemporaryFile& temporary, const fs::path& target) {
  takeOwnerAndMode(temporary.file.get(), target);
  check(fsync(temporary.file.get()), "cannot flush a temporary file for ", target);
  if (temporary.name.empty()) temporary.name = linkTemporary(temporary.file.get(), target);
  check(rename(temporary.name.c_str(), target.c_str()), "cannot replace ", target);
  temporary.name.clear();
  temporary.file.reset();  // holds nothing more than the lock
}

void writeInPlace(const fs::path& target, std::string_view content) {
  constexpr int flags = O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  OwnedDescriptor file(open(target.c_str(), flags));
  if (!file) throwFileError("cannot open for writing: ", target);
  writeAll(file.get(), content, target);
  check(fsync(file.get()), "cannot flush ", target);
  // close() by hand: its error is the write's.
  check(close(file.release()), "cannot close ", target);
}

std::optional<mode_t> permissionsToKeep(mode_t mode) {
  if (!S_ISREG(mode)) return std::nullopt;
  return mode & 0777;
}
