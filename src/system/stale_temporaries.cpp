/*
 * Names temporary files so that a later run can tell whose they are, and deletes those whose maker
 * is gone. Both functions build on namePrefix, so the name's layout must change in the template
 * and in the parsing together. A file is deleted only after its name, process, type, owner and age
 * have all passed; a directory that cannot be opened counts as nothing to remove.
 */
#include "system/stale_temporaries.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace netsize {
namespace {

// Eight hex digits that tell this host from others sharing a directory.
std::string hostTag() {
  char name[256] = {};
  // The last byte is kept zero, so a cut-off host name still ends; on failure the empty name is
  // hashed.
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  // The hash must give the same result in every run on a host, or files from earlier runs no
  // longer match the prefix.
  std::uint32_t h = 2166136261u;
  for (const char* c = name; *c != '\0'; ++c) {
    h ^= static_cast<unsigned char>(*c);
    h *= 16777619u;
  }
  char tag[9];
  std::snprintf(tag, sizeof tag, "%08x", h);
  return tag;
}

// ".BASE.tmp-HOST-": what every temporary name of base starts with.
std::string namePrefix(const std::string& base) { return "." + base + ".tmp-" + hostTag() + "-"; }

// Signal 0 is not delivered and only tests for the process; EPERM means it exists but belongs to
// someone else.
bool processExists(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string temporaryNameTemplate(const std::string& directory, const std::string& base) {
  const std::string hidden = namePrefix(base) + std::to_string(getpid()) + "-XXXXXX";
  return directory + "/" + (hidden.size() <= NAME_MAX ? hidden : ".netsize.tmp-XXXXXX");
}

int removeStaleTemporaries(const std::string& directory, const std::string& base, std::chrono::seconds min_age) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return 0;
  const std::string prefix = namePrefix(base);
  const std::time_t now = std::time(nullptr);
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(prefix)) continue;
    // PID-XXXXXX, as the template above makes it.
    const std::string_view rest = name.substr(prefix.size());
    long long pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    const std::string_view after_pid(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
    // After the process number come a dash and six letters, 7 characters in all: "4242-a1B2c3"
    // passes, "4242-a1B2" does not.
    if (ec != std::errc{} || pid <= 0 || after_pid.size() != 7 || after_pid[0] != '-') continue;
    // If a dead run's number is in use again, its file stays until that process ends too.
    if (pid == getpid() || processExists(static_cast<pid_t>(pid))) continue;
    const std::string path = directory + "/" + std::string(name);
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link fails the regular file test instead of
    // being judged by its target.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        now - st.st_mtime < min_age.count()) {
      continue;
    }
    if (unlink(path.c_str()) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace netsize
