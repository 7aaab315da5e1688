// Output files that appear whole or not at all.
//
//   std::string error;
//   netsize::PendingFile f = netsize::reserveOutputFile("plot.svg", error);
//   if (f.stream == nullptr) { ... error names the path and the reason ... }
//   std::fputs(svg.c_str(), f.stream);
//   if (!netsize::commitOutputFile(f, error)) { ... }   // or discardOutputFile(f)
//
// The content goes to a hidden temporary file beside the target, which is
// renamed over the target only when complete; rename within one directory
// replaces the target in one step, so a reader sees the old file or the new
// one, never a part. Reserving the file before the run starts is what tells
// the user about an unwritable path before the run's time is spent.
#pragma once

#include <cstdio>
#include <string>

namespace netsize {

struct PendingFile {
  std::string target_path;
  std::string temp_path;
  std::FILE* stream = nullptr;  // null when the reservation failed
};

// Creates the temporary file beside path. On failure returns a file with a
// null stream and sets error to the reason ("No such file or directory",
// "is a directory", ...); nothing is left behind.
PendingFile reserveOutputFile(const std::string& path, std::string& error);

// Flushes, syncs and closes the temporary file, renames it over the target
// and syncs the directory, so that after a crash the target holds either
// the old content or the new. On failure removes the temporary file, sets
// error, and returns false.
bool commitOutputFile(PendingFile& file, std::string& error);

// Closes and removes the temporary file; the target is left as it was.
void discardOutputFile(PendingFile& file);

// Writes bytes to path through a reserved file, committed as above.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace netsize
