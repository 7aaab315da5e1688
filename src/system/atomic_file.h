// Output files that appear whole or not at all.
//
//   std::string error;
//   netsize::PendingFile f = netsize::reserveOutputFile("plot.svg", error);
//   if (f.stream == nullptr) { ... error names the reason ... }
//   std::fputs(svg.c_str(), f.stream);
//   if (!netsize::commitOutputFile(f, error)) { ... }   // or discardOutputFile(f)
//
// The content goes to a hidden temporary file beside the target, which is
// renamed over the target only when complete; rename within one directory
// replaces the target in one step, so a reader sees the old file or the new
// one, never a part. Reserving the file before the run starts is what tells
// the user about an unwritable path before the run's time is spent.
//
// A symbolic link is followed to the file it names, which is written in its
// place, so the link stays a link. Only a regular file or a new name can be
// a target: replacing a device, a directory or a descriptor link by a file
// would be wrong in every case.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>

namespace netsize {

// Which file a path names, to tell whether two paths are one file.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;         // for an existing file
  ino_t inode = 0;
  std::string new_path;     // for a new name: its directory, resolved, and the name
};

bool sameFile(const FileIdentity& a, const FileIdentity& b);

// Where content written to path ends up: the path itself, or the end of its
// chain of symbolic links.
struct OutputTarget {
  std::string path;
  FileIdentity identity;
  mode_t existing_mode = 0;  // the permission bits of an existing file
};

// Follows the links of path. Empty, with error set, when the path is or
// leads to anything but a regular file or a name that does not exist yet
// ("is a directory", "is not a regular file", ...).
std::optional<OutputTarget> resolveOutputTarget(const std::string& path, std::string& error);

// The identity of what standard output writes to, when it is a regular
// file; nothing otherwise.
std::optional<FileIdentity> standardOutputIdentity();

// The same for any descriptor (standard error's is 2).
std::optional<FileIdentity> descriptorIdentity(int fd);

struct PendingFile {
  std::string target_path;  // the resolved target
  std::string temp_path;
  std::FILE* stream = nullptr;  // null when the reservation failed, or once finished
};

// Creates the temporary file beside path's target. On failure returns a
// file with a null stream and sets error to the reason; nothing is left
// behind. A replaced file's permission bits carry over to the new one.
PendingFile reserveOutputFile(const std::string& path, std::string& error);

// Flushes, syncs and closes the temporary file. On failure removes it, sets
// error, and returns false.
bool finishOutputFile(PendingFile& file, std::string& error);

// Renames a finished temporary file over the target and syncs the
// directory, so that after a crash the target holds either the old content
// or the new. On failure removes the temporary file, sets error, and
// returns false.
bool placeOutputFile(PendingFile& file, std::string& error);

// finishOutputFile, then placeOutputFile.
bool commitOutputFile(PendingFile& file, std::string& error);

// Closes and removes the temporary file; the target is left as it was.
void discardOutputFile(PendingFile& file);

// Removes every temporary file still reserved, without touching the
// streams: for the ways out that end the process at once (the fatal stop, a
// second signal, a stop while another thread is still writing).
void removeReservedTemporaryFiles();

// Writes bytes to path through a reserved file, committed as above.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace netsize
