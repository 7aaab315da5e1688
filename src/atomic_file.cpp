#include "netsize/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "netsize/sync_to_disk.h"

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

}  // namespace

PendingFile reserveOutputFile(const std::string& path, std::string& error) {
  PendingFile file;
  file.target_path = path;
  struct stat existing {};
  if (stat(path.c_str(), &existing) == 0) {
    // Renaming over a device or a directory would replace it, so only a
    // regular file may be overwritten.
    if (S_ISDIR(existing.st_mode)) {
      error = "is a directory";
      return file;
    }
    if (!S_ISREG(existing.st_mode)) {
      error = "is not a regular file";
      return file;
    }
  }
  std::string temp = directoryOf(path) + "/." + baseNameOf(path) + ".tmp-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return file;
  }
  file.temp_path = name.data();
  if (fchmod(fd, newFileMode()) != 0 || (file.stream = fdopen(fd, "w")) == nullptr) {
    error = std::strerror(errno);
    close(fd);
    unlink(file.temp_path.c_str());
    file.temp_path.clear();
  }
  return file;
}

bool commitOutputFile(PendingFile& file, std::string& error) {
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
  if (ok && std::rename(file.temp_path.c_str(), file.target_path.c_str()) != 0) {
    ok = false;
    error = std::strerror(errno);
  }
  if (!ok) unlink(file.temp_path.c_str());
  file.temp_path.clear();
  if (ok) {
    // The rename is durable only once the directory itself is synced.
    const int dir = open(directoryOf(file.target_path).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
      syncToDisk(dir);
      close(dir);
    }
  }
  return ok;
}

void discardOutputFile(PendingFile& file) {
  if (file.stream != nullptr) std::fclose(file.stream);
  file.stream = nullptr;
  if (!file.temp_path.empty()) unlink(file.temp_path.c_str());
  file.temp_path.clear();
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
