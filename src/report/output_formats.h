// What goes to standard output: the Markdown table, CSV or JSON, with the
// posterior summary when one was asked for.
//
//   std::string out = netsize::renderOutput(options, shares, &summary);
//
// The Markdown table is formatReport's, byte for byte; the summary follows
// it. CSV and JSON carry every figure with round-trip precision, shares as
// fractions from 0 to 1, and a share that is not a number (no candidate has
// weight) as "NaN" in CSV and null in JSON.
#pragma once

#include <span>
#include <string>

#include "posterior/posterior_summary.h"
#include "engine/run_settings.h"

namespace netsize {

// printf-style formatting of one double; "NaN" for a value that is not a
// number, which the C library would print as "nan" or "-nan".
std::string formatWith(const char* format, double value);

// The Markdown table of the posterior shares in percent: an empty line, the
// header, the separator and one row per bin.
// Row i is bin bins.N[i].
std::string formatReport(std::span<const double> shares, const Bins& bins = kBuiltInBins);

// The summary as Markdown, to follow formatReport's table: an empty line, a
// table of the bins' statistics in percent, an empty line and a table of
// the run's settings and figures (the settings only with options).
std::string formatSummaryMarkdown(const PosteriorSummary& summary, WeightKind weights,
                                  const ProgramOptions* options = nullptr);

// A header row and one row per bin, each with the run's settings (data,
// prior, tolerance, weights, sampler, seed, match probability) when options
// are given. With a summary, each row also has the bin's statistics, and
// the first row the run's figures (their cells empty on the others), so
// the file stays one rectangular table.
std::string formatCsv(std::span<const double> shares, const PosteriorSummary* summary, WeightKind weights,
                      const ProgramOptions* options = nullptr);

// The run's settings (everything that fixes the figures, and nothing that
// does not, such as the thread count), the bins, and the summary.
std::string formatJson(const ProgramOptions& options, std::span<const double> shares,
                       const PosteriorSummary* summary);

// The summary is shown only when options.summary is set; it may be null then.
std::string renderOutput(const ProgramOptions& options, std::span<const double> shares,
                         const PosteriorSummary* summary);

}  // namespace netsize
