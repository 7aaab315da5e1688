// The files and standard output a run writes: reserved before the run,
// written into temporary twins once it has its results, and put in place
// all at once, so a run that fails or is stopped leaves nothing behind.
//
//   OutputFiles files;  // --samples and --plot, when given
//   std::string error = checkDistinctTargets(options);
//   if (error.empty()) error = reserveAll(files, status);
//   ... run ...
//   return commitAndPrint(files, renderOutputsInterruptibly(options, table, files));
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "engine/result_table.h"
#include "engine/run_settings.h"
#include "sampling/run_figures.h"
#include "system/atomic_file.h"

namespace netsize {

// A file named on the command line, from its reservation to its commit.
struct OutputFile {
  const char* option = nullptr;
  std::string path;
  PendingFile pending;
  bool written = true;
  std::string error;  // why the content could not be written
};

struct OutputFiles {
  std::optional<OutputFile> samples;
  std::optional<OutputFile> plot;
};

// The --samples and --plot files options name, not yet reserved.
OutputFiles outputFilesOf(const ProgramOptions& options);

// Removes the temporary twins made so far.
void discardAll(OutputFiles& files);

// The files the run will write must be distinct files, and none of them
// the one standard output goes to, whatever the spelling of their paths:
// else one output would overwrite another. The refusal, or empty.
std::string checkDistinctTargets(const ProgramOptions& options);

// Creates each file's temporary twin; on the first failure removes the
// ones made so far and returns the message, and sets status to the exit
// status it calls for.
std::string reserveAll(OutputFiles& files, int& status);

// Discards the files and says which signal stopped the run: its status.
int stopForInterrupt(OutputFiles& files);

// Writes text and flushes; false, with errno set, when either fails.
bool writeAll(std::FILE* stream, const std::string& text);

// Writes the text standard output receives; 74 when it cannot be written.
int writeStandardOutput(const std::string& text);

// What the run prints: standard output's text, and a warning for standard
// error about the summary's Monte Carlo errors (empty when it has none).
struct RenderedOutputs {
  std::string standard_output;
  std::string warning;
};

// Writes the samples file and the plot into their temporary files and
// returns what standard output and standard error are to receive, on
// another thread while this one answers a signal at once: sorting and
// writing a large table's outputs takes seconds.
RenderedOutputs renderOutputsInterruptibly(const ProgramOptions& options, const ResultTable& table,
                                           OutputFiles& files, const SmcOutcome* smc = nullptr,
                                           double log_weight_scale = 0);

// Commits the output files, then prints: a warning on standard error
// whatever the format (a CSV or JSON reader may never look at the note the
// document carries), and the results on standard output.
int commitAndPrint(OutputFiles& files, const RenderedOutputs& rendered);

// A run in which no candidate has a positive weight has no posterior: it
// says why and what could give one, writes nothing, and ends with the
// data's status.
int stopForNoResult(OutputFiles& files, const ProgramOptions& options);

}  // namespace netsize
