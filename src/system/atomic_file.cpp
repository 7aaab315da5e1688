#include "system/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "system/stale_temporaries.h"
#include "system/sync_to_disk.h"

namespace netsize {
namespace {

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permissions an ordinary new file would get: mkstemp makes 0600, which
// would surprise a user who shares the results.
mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// The temporary files reserved and not yet renamed or removed, so that a
// way out that skips the normal clean-up can still remove them.
struct ReservedTemporaries {
  std::mutex lock;
  std::vector<std::string> paths;
};

ReservedTemporaries& reservedTemporaries() {
  static ReservedTemporaries reserved;
  return reserved;
}

void noteReserved(const std::string& path) {
  ReservedTemporaries& r = reservedTemporaries();
  const std::lock_guard guard(r.lock);
  r.paths.push_back(path);
}

void noteReleased(const std::string& path) {
  ReservedTemporaries& r = reservedTemporaries();
  const std::lock_guard guard(r.lock);
  std::erase(r.paths, path);
}

void removeTemporary(PendingFile& file) {
  if (file.temp_path.empty()) return;
  unlink(file.temp_path.c_str());
  noteReleased(file.temp_path);
  file.temp_path.clear();
}

}  // namespace

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.device == b.device && a.inode == b.inode;
  return a.new_path == b.new_path;
}

std::optional<OutputTarget> resolveOutputTarget(const std::string& path, std::string& error) {
  // Follow the chain of links by hand: the target is where its last link
  // points, and its directory is where the temporary file must be made.
  std::string resolved = path;
  struct stat link {};
  bool exists = false;
  constexpr int kMostLinks = 40;
  for (int hop = 0;; ++hop) {
    if (lstat(resolved.c_str(), &link) != 0) {
      if (errno != ENOENT) {
        error = std::strerror(errno);
        return std::nullopt;
      }
      break;
    }
    if (!S_ISLNK(link.st_mode)) {
      exists = true;
      break;
    }
    if (hop == kMostLinks) {
      error = std::strerror(ELOOP);
      return std::nullopt;
    }
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t n = readlink(resolved.c_str(), text.data(), text.size() - 1);
    if (n < 0) {
      error = std::strerror(errno);
      return std::nullopt;
    }
    const std::string next(text.data(), static_cast<std::size_t>(n));
    resolved = next.starts_with('/') ? next : directoryOf(resolved) + "/" + next;
  }

  OutputTarget target;
  target.path = resolved;
  if (exists) {
    // Renaming over a device or a directory would replace it, so only a
    // regular file may be overwritten.
    if (S_ISDIR(link.st_mode)) {
      error = "is a directory";
      return std::nullopt;
    }
    if (!S_ISREG(link.st_mode)) {
      error = "is not a regular file";
      return std::nullopt;
    }
    target.identity = FileIdentity{true, link.st_dev, link.st_ino, {}};
    target.existing_mode = static_cast<mode_t>(link.st_mode & 07777);
  } else {
    char* directory = realpath(directoryOf(resolved).c_str(), nullptr);
    if (directory == nullptr) {
      error = std::strerror(errno);
      return std::nullopt;
    }
    target.identity.new_path = std::string(directory) + "/" + baseNameOf(resolved);
    std::free(directory);
  }
  // The kernel's own links (/proc/self/fd/N, and /dev/stdout through it)
  // can name a pipe, a socket or a deleted file by a text that is no path:
  // followed as text they would lead elsewhere than the file itself.
  struct stat followed {};
  const bool path_exists = stat(path.c_str(), &followed) == 0;
  if (path_exists != exists || (exists && (followed.st_dev != link.st_dev || followed.st_ino != link.st_ino))) {
    error = "is a link that does not lead to a file name";
    return std::nullopt;
  }
  return target;
}

std::optional<FileIdentity> standardOutputIdentity() { return descriptorIdentity(STDOUT_FILENO); }

std::optional<FileIdentity> descriptorIdentity(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{true, st.st_dev, st.st_ino, {}};
}

PendingFile reserveOutputFile(const std::string& path, std::string& error) {
  PendingFile file;
  const std::optional<OutputTarget> target = resolveOutputTarget(path, error);
  if (!target) return file;
  file.target_path = target->path;
  // What a run killed outright left here for the same target goes first.
  const std::string directory = directoryOf(target->path);
  removeStaleTemporaries(directory, baseNameOf(target->path), kStaleTemporaryAge);
  std::string temp = temporaryNameTemplate(directory, baseNameOf(target->path));
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return file;
  }
  file.temp_path = name.data();
  noteReserved(file.temp_path);
  const mode_t mode = target->identity.exists ? target->existing_mode : newFileMode();
  if (fchmod(fd, mode) != 0 || (file.stream = fdopen(fd, "w")) == nullptr) {
    error = std::strerror(errno);
    close(fd);
    removeTemporary(file);
  }
  return file;
}

bool finishOutputFile(PendingFile& file, std::string& error) {
  bool ok = std::fflush(file.stream) == 0 && std::ferror(file.stream) == 0;
  // The data must be on disk before the rename makes it the target, or a
  // crash could leave an empty file under the target's name.
  ok = ok && syncToDisk(fileno(file.stream));
  if (!ok) error = std::strerror(errno);
  if (std::fclose(file.stream) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  file.stream = nullptr;
  if (!ok) removeTemporary(file);
  return ok;
}

bool placeOutputFile(PendingFile& file, std::string& error) {
  if (std::rename(file.temp_path.c_str(), file.target_path.c_str()) != 0) {
    error = std::strerror(errno);
    removeTemporary(file);
    return false;
  }
  noteReleased(file.temp_path);
  file.temp_path.clear();
  // The rename is durable only once the directory itself is synced.
  const int dir = open(directoryOf(file.target_path).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    syncToDisk(dir);
    close(dir);
  }
  return true;
}

bool commitOutputFile(PendingFile& file, std::string& error) {
  return finishOutputFile(file, error) && placeOutputFile(file, error);
}

void discardOutputFile(PendingFile& file) {
  if (file.stream != nullptr) std::fclose(file.stream);
  file.stream = nullptr;
  removeTemporary(file);
}

void removeReservedTemporaryFiles() {
  ReservedTemporaries& r = reservedTemporaries();
  const std::lock_guard guard(r.lock);
  for (const std::string& path : r.paths) unlink(path.c_str());
  r.paths.clear();
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
  PendingFile file = reserveOutputFile(path, error);
  if (file.stream == nullptr) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.stream) != bytes.size()) {
    error = std::strerror(errno);
    discardOutputFile(file);
    return false;
  }
  return commitOutputFile(file, error);
}

}  // namespace netsize
