// What the processes sharing a run (MPI ranks, say) check with each other
// and pass on: a digest of the run each was asked for, standard input read
// once, and messages that name the process they come from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/program.h"
#include "options/cli_options.h"

namespace netsize {

// A message of this process on standard error; other processes than the
// first name themselves, since their lines meet in one stream.
void printMessage(const RunTopology& topology, const std::string& message);

// Everything that decides what a run computes and writes, so that the
// processes sharing a run can tell that they were given the same one. The
// threads and the progress line are left out: they change no byte.
std::uint64_t runDigest(const ProgramOptions& o);

// The arguments as given, for a run that was not accepted.
std::uint64_t argumentsDigest(const std::vector<std::string>& args);

// Rank 0's line when another process was given other arguments.
std::string otherOptionsMessage(int rank);

// How the processes of a run read --responses: each its own file, but
// standard input on rank 0 only, passed on to the others. Only when every
// process was given the same arguments, so that all of them come to read
// it at the same point.
InputReader sharedInputReader(const RunTopology& topology, bool same_arguments);

}  // namespace netsize
