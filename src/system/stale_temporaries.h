// The names of the hidden temporary files that outputs are written to
// before they replace their targets, and the removal of those a killed run
// left behind.
//
//   std::string name = netsize::temporaryNameTemplate("out", "s.csv");
//   // "out/.s.csv.tmp-1a2b3c4d-4242-XXXXXX": this host, this process, mkstemp's six letters
//   netsize::removeStaleTemporaries("out", "s.csv", netsize::kStaleTemporaryAge);
//
// A run killed outright (kill -9, a crash of the machine) cannot remove its
// temporary files, and one of a large samples file may take hundreds of
// megabytes. The next run with the same output removes them, but only those
// whose name says they were made on this host by a process that no longer
// exists, that belong to this user, and that have not changed for a while:
// another run's file, live or on another machine sharing the directory, is
// never touched.
#pragma once

#include <chrono>
#include <string>

namespace netsize {

// How long a dead process's temporary file must have stood unchanged
// before it is removed.
inline constexpr std::chrono::seconds kStaleTemporaryAge{5};

// The mkstemp template of a temporary file for base in directory; a name
// too long for the system gets a shorter one, which no later run removes.
std::string temporaryNameTemplate(const std::string& directory, const std::string& base);

// Removes the stale temporary files of base in directory, as above;
// returns how many were removed.
int removeStaleTemporaries(const std::string& directory, const std::string& base, std::chrono::seconds min_age);

}  // namespace netsize
