// The library's settings checked by the command line's own parser: each
// setting becomes the option's text, so that a value is accepted or refused
// exactly as on the command line, with the same message and status, and
// nothing is checked twice in two ways.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include "api/api_internal.h"
#include "options/cli_options.h"
#include "sampling/memory_budget.h"
#include "system/refusal.h"
#include "input/responses_file.h"

namespace netsize::api {

std::string version() { return NETSIZE_VERSION; }

namespace {

// The message without its newline, as what() carries it.
[[noreturn]] void refuse(std::string line, int status) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  throw Error(line, status);
}

// The shortest plain decimal that reads back as the same double, as the
// command line's decimal options take it (no exponent).
std::string plainDecimal(double value) {
  // Small values are written out too: 1e-7 becomes 0.0000001. Infinity becomes inf and NaN nan,
  // which are left for the parser to judge.
  char text[400];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return ec == std::errc{} ? std::string(text, end) : std::string("nan");
}

// Whole numbers as one option value: 3, 5 and 2 become 3,5,2, and an empty vector an empty text.
template <typename T>
std::string joined(const std::vector<T>& values) {
  std::string text;
  for (const T& v : values) {
    if (!text.empty()) text += ',';
    text += std::to_string(v);
  }
  return text;
}

// The number of categories is taken from the counts themselves, so the two options cannot
// disagree. Progress output is turned off because the caller's callbacks take its place.
std::vector<std::string> optionsText(const Settings& s) {
  std::vector<std::string> args = {
      "--observed", joined(s.survey.counts),  "--categories", std::to_string(s.survey.counts.size()),
      "--match-probability", plainDecimal(s.survey.match_probability),
      "--tolerance", std::to_string(s.tolerance), "--candidates", std::to_string(s.candidates),
      "--surveys", std::to_string(s.surveys), "--seed", std::to_string(s.seed),
      "--bins", joined(s.bins), "--prior", s.prior, "--weights", s.weights, "--sampler", s.sampler,
      "--format", s.format, "--no-progress"};
  // 0 threads means no choice was made; like the unset optionals below, it is left out so that the
  // parser's default applies.
  if (s.threads != 0) args.insert(args.end(), {"--threads", std::to_string(s.threads)});
  if (s.target_error) args.insert(args.end(), {"--target-error", plainDecimal(*s.target_error)});
  if (s.max_candidates) args.insert(args.end(), {"--max-candidates", std::to_string(*s.max_candidates)});
  if (s.summary) args.emplace_back("--summary");
  return args;
}

}  // namespace

// Tallies one answer per respondent into counts per category, with the answered and skipped
// numbers kept beside them. source only names the data in messages and in the result.
Survey surveyFromAnswers(const std::vector<double>& answers, int categories, const std::string& source) {
  // Checked first, because categories sizes the counts and bounds the index into them.
  if (categories < 2 || categories > kMaxCategories) {
    refuse(refusalLine("--categories", std::to_string(categories),
                       "expected a whole number from 2 to " + std::to_string(kMaxCategories)),
           kUsageExitStatus);
  }
  std::string named;  // "\"SOURCE\": ", or nothing
  if (!source.empty()) named.append("\"").append(printableText(source)).append("\": ");
  Survey survey;
  survey.counts.assign(static_cast<std::size_t>(categories), 0);
  Respondents from{source, {}, 0, 0};
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const double a = answers[i];
    // NaN must be caught before the next check, which would refuse it, as every comparison with
    // NaN is false.
    if (std::isnan(a)) {
      ++from.skipped;
      continue;
    }
    // Infinity needs its own test since it equals its own floor. The message numbers respondents
    // from 1 and counts the skipped ones.
    if (!(a >= 0) || std::isinf(a) || a != std::floor(a)) {
      refuse("netsize: " + named + "respondent " + std::to_string(i + 1) + "'s answer " + formatShortestDouble(a) +
                 " is not accepted: expected a whole number of people known, 0 or more, or NaN for no answer",
             kDataErrorExitStatus);
    }
    // The last category takes its own number and everything above it: with 4 categories, answers
    // 3, 7 and 50 all land in counts[3]. The comparison is made on doubles, before the cast,
    // because converting a value too large for std::size_t is undefined.
    const double last = categories - 1;
    ++survey.counts[static_cast<std::size_t>(a < last ? a : last)];
    ++from.answered;
  }
  // Reached with an empty vector as well as with one that is all NaN.
  if (from.answered == 0) {
    refuse("netsize: " + named + "no respondent has an answer (" + std::to_string(from.skipped) +
               " empty or NA); a survey needs at least one",
           kDataErrorExitStatus);
  }
  survey.respondents = from;
  return survey;
}

}  // namespace netsize::api

namespace netsize::api_detail {

void throwSystemError(const std::string& what) { throw api::Error("netsize: " + what, kSystemErrorExitStatus); }

// Builds the argument list, parses it, then adds what the arguments cannot carry and checks the
// memory of the finished options.
CheckedRun checkedRun(const api::Settings& settings, const api::CalibrationSettings* calibration,
                      std::optional<std::int64_t> last_tolerance) {
  std::vector<std::string> args;
  if (calibration != nullptr) {
    args = {"calibrate", "--replicates", std::to_string(calibration->replicates), "--ranks",
            std::to_string(calibration->ranks)};
    if (!calibration->data_prior.empty()) args.insert(args.end(), {"--data-prior", calibration->data_prior});
  }
  for (std::string& a : api::optionsText(settings)) args.push_back(std::move(a));
  // The range is written into the option's value: a tolerance of 2 with a last one of 5 becomes
  // 2..5. optionsText always writes --tolerance with its value next to it, so the search finds it.
  if (last_tolerance) {
    *(std::find(args.begin(), args.end(), "--tolerance") + 1) += ".." + std::to_string(*last_tolerance);
  }
  CommandLine parsed = parseCommandLine(args);
  if (!parsed.run) api::refuse(parsed.message, parsed.exit_status);
  CheckedRun run{std::move(parsed.options), {}};
  // The arguments hold only the counts, so where they came from is put into the options after
  // parsing.
  if (const std::optional<api::Respondents>& from = settings.survey.respondents) {
    run.options.responses = ResponsesInfo{from->file, from->column, from->answered, from->skipped, {}};
    if (from->skipped > 0) {
      run.messages.push_back("netsize: --responses \"" + printableText(from->file) + "\": " +
                             std::to_string(from->skipped) + " respondents skipped (their answer is empty or NA)\n");
    }
  }
  // Needs the parsed options, since the memory depends on the run's size and its thread count. An
  // empty answer means the run fits.
  const std::string too_large = checkRunFitsInMemory(run.options, usableMemoryBytes(threadsOf(run.options.config)));
  if (!too_large.empty()) api::refuse(too_large, kUsageExitStatus);
  return run;
}

}  // namespace netsize::api_detail
