/*
 * Turns the text of the survey's options into checked values, and refuses anything else by
 * exception with a sentence saying what was expected. The counts take one of two paths in
 * surveySource: typed counts go through parseObserved, while a file is read, tabulated and its
 * tally copied into the same kind of result. Bins and prior are parsed on their own, and
 * priorFromText wraps parsePrior for callers that want the refusal as text. The number of
 * categories must be settled first, since it fixes how many counts are expected and how large a
 * bin may be.
 */
#include "options/survey_options.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "input/input_file.h"
#include "model/random.h"
#include "options/option_values.h"
#include "system/interrupt.h"
#include "system/nearest_name.h"

namespace netsize {

std::string categoryNames(int categories) {
  std::string names;
  for (int k = 0; k + 1 < categories; ++k) names += std::to_string(k) + (k + 2 < categories ? ", " : " and ");
  return names + std::to_string(categories - 1) + " or more";
}

CategoryCounts parseObserved(std::string_view text, int categories, bool birthdays) {
  constexpr std::string_view kOption = "--observed";
  // Indexed by categories, so callers must keep that at 8 or below; 0 and 1 have no word.
  constexpr const char* kNumberWords[] = {"", "", "two", "three", "four", "five", "six", "seven", "eight"};
  const std::string expected = std::string(kNumberWords[categories]) +
                               " whole numbers, 0 or more, separated by commas: the respondents " +
                               (birthdays ? "with " + categoryNames(categories) + " shared birthdays"
                                          : "who answered " + categoryNames(categories));
  CategoryCounts counts{};
  std::size_t start = 0;
  const auto used = static_cast<std::size_t>(categories);
  for (std::size_t k = 0; k < used; ++k) {
    const std::size_t comma = text.find(',', start);
    const bool last = k + 1 == used;
    // A comma must follow every field but the last, which catches both too few and too many
    // counts: with four categories, "69,46,19" lacks a comma at k = 2, and "1,2,3,4,5" still has
    // one at k = 3.
    if (last != (comma == std::string_view::npos)) reject(kOption, text, expected);
    const std::string_view field = withoutBlanks(text.substr(start, last ? std::string_view::npos : comma - start));
    const std::optional<std::int64_t> count = parseInt64(field);
    if (!count || *count < 0) reject(kOption, text, expected);
    counts[k] = *count;
    start = comma + 1;
  }
  std::int64_t total = 0;
  for (std::int64_t c : counts) {
    // Compares with the room left instead of adding first, so the sum itself cannot overflow; this
    // relies on negative counts having been refused above.
    if (c > kMaxInt64 - total) {
      reject(kOption, text, "counts whose total fits in 63 bits (at most " + limitText(kMaxInt64) + ")");
    }
    total += c;
  }
  if (total == 0) reject(kOption, text, "counts that total at least 1: a survey needs a respondent");
  return counts;
}

// Whether Choose(n, k), as the model computes it, stays within 64 bits: each
// step multiplies before it divides.
bool chooseFits(std::int64_t n, std::int64_t k) {
  // These coefficients are 0, 1 or n itself, so no product is formed.
  if (k > n || k <= 1 || k == n) return true;
  // Choose(n, k) equals Choose(n, n - k), and the smaller k takes fewer steps.
  k = std::min(k, n - k);
  i128 ret = n - k + 1;
  for (std::int64_t j = 2; j <= k; ++j) {
    // The division below is exact, as ret becomes Choose(n - k + j, j) after step j: for n = 5, k
    // = 2 it starts at 4, the product is 20 and ret ends at 10. The limit applies to the 20, not
    // the 10, so for k = 2 the largest n that passes is 3037000500.
    const i128 product = ret * (n - k + j);
    if (product > std::numeric_limits<std::int64_t>::max()) return false;
    ret = product / j;
  }
  return true;
}

// 1 to 8 ascending whole numbers of people known, each small enough that
// the chances of up to categories - 2 matches among them are computed
// exactly as the model does.
Bins parseBins(const std::string& text, int categories) {
  constexpr std::string_view kOption = "--bins";
  const std::string expected = "1 to " + std::to_string(kNumBins) +
                               " ascending whole numbers of people known, separated by commas (16,32,...,2048)";
  Bins bins{{}, 0};
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the length is huge, and substr cuts it to the rest of the text.
    const std::optional<std::int64_t> value = parseInt64(withoutBlanks(std::string_view(text).substr(start, comma - start)));
    // The count is tested before the value is stored, so one bin too many is refused rather than
    // written past the array. Equal neighbours are refused too: the order is strict.
    if (!value || *value < 0 || *value > kMaxWholeDouble || bins.count == kNumBins ||
        (bins.count > 0 && *value <= bins.N[static_cast<std::size_t>(bins.count - 1)])) {
      reject(kOption, text, expected);
    }
    bins.N[static_cast<std::size_t>(bins.count++)] = *value;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (int b = 0; b < bins.count; ++b) {
    const std::int64_t n = bins.N[static_cast<std::size_t>(b)];
    // Matches of 0 and 1 need no check, so with three categories or fewer this loop does nothing;
    // with four it tests k = 2 alone.
    for (std::int64_t k = 2; k <= categories - 2; ++k) {
      if (!chooseFits(n, k)) {
        reject(kOption, text,
               "numbers of people known whose binomial coefficients for up to " + std::to_string(categories - 2) +
                   " matches fit in 64 bits; " + std::to_string(n) + " is too large with --categories " +
                   std::to_string(categories));
      }
    }
  }
  return bins;
}

// uniform, dirichlet:A with A a plain decimal above 0, or lognormal.
Prior parsePrior(const std::string& text, std::string_view kOption) {
  const std::string expected = "uniform, dirichlet:A with A above 0, or lognormal";
  if (text == "uniform") return Prior{};
  if (text == "lognormal") return Prior{PriorKind::lognormal, 1};
  constexpr std::string_view kDirichlet = "dirichlet:";
  // A text shorter than the prefix gives a shorter substr, which compares unequal and is refused
  // here.
  if (text.substr(0, kDirichlet.size()) != kDirichlet) reject(kOption, text, expected);
  const std::optional<double> a = parsePlainDecimal(text.substr(kDirichlet.size()));
  // Written as a negated comparison so that a NaN would be refused as well.
  if (!a || !(*a > 0)) {
    reject(kOption, text,
           "dirichlet:A with A a plain decimal (such as 0.5) above 0 and at most " +
               formatShortestDouble(kMaxDirichletConcentration));
  }
  if (*a > kMaxDirichletConcentration) {
    reject(kOption, text, "dirichlet:A with A at most " + formatShortestDouble(kMaxDirichletConcentration));
  }
  return Prior{PriorKind::dirichlet, *a};
}

// Only RejectedValue is turned into text; other exceptions pass through. On success refusal keeps
// whatever it held.
std::optional<Prior> priorFromText(const std::string& text, std::string& refusal) {
  try {
    return parsePrior(text);
  } catch (const RejectedValue& e) {
    refusal = refusalLine(e.option, e.value, "expected " + e.expected);
    return std::nullopt;
  }
}

SurveySource surveySource(const std::string& observed, bool observed_given, const std::string& responses,
                          bool responses_given, const std::string& column, int categories,
                          const ResponsesLayout& layout, bool birthdays, const InputReader& read_input) {
  if (!responses_given) {
    return SurveySource{"--observed", observed, parseObserved(observed, categories, birthdays), std::nullopt};
  }
  // Tested before the file is opened, so a conflict is reported even when the file could not be
  // read.
  if (observed_given) reject("--responses", responses, "a file of respondents or --observed counts, not both");
  const InputText input =
      read_input ? read_input(responses) : readInputFile(responses, kLargestInputBytes, &interruptRequested());
  // A signal asks to stop, whatever the input would have been.
  const auto stop_if_interrupted = [] {
    if (!interruptRequested().load()) return;
    throw RejectedData{interruptExitStatus(), "netsize: stopped by signal " + std::to_string(interruptSignal()) +
                                                  " (" + strsignal(interruptSignal()) +
                                                  ") while reading --responses; nothing was written\n"};
  };
  // Comes before the failure checks, so that a read cut short by a signal is reported as a stop
  // and not as a bad file.
  stop_if_interrupted();
  if (input.failure == InputFailure::too_large) {
    throw RejectedData{kDataErrorExitStatus,
                       refusalLine("--responses", responses, "expected a table of respondents, but " + input.reason)};
  }
  if (input.failure != InputFailure::none) {
    // The same status picks the exit code and the wording, so the message blames the system only
    // when the exit code does.
    const bool system = inputFailureStatus(input) == kSystemErrorExitStatus;
    throw RejectedData{inputFailureStatus(input),
                       system ? "netsize: --responses \"" + printableText(responses) + "\" cannot be read: " +
                                    input.reason + " (the system is short of it, not the file at fault)\n"
                              : refusalLine("--responses", responses,
                                            "expected a file that can be read (" + input.reason + ")")};
  }
  ResponsesRead read;
  try {
    read = tabulateResponses(input.text, responses, column, categories, layout);
  } catch (const std::bad_alloc&) {
    throw RejectedData{kSystemErrorExitStatus, "netsize: --responses \"" + printableText(responses) +
                                                   "\": out of memory while reading it; nothing was written\n"};
  }
  // Asked again because a signal may have arrived during tabulation; it takes precedence over any
  // error found in the table.
  stop_if_interrupted();
  if (!read.error.empty()) throw RejectedData{kDataErrorExitStatus, read.error};
  // The counterpart of parseObserved's refusal of a zero total: a file whose answers are all
  // skipped gives no survey.
  if (read.tally.answered == 0) {
    throw RejectedData{kDataErrorExitStatus,
                       "netsize: --responses \"" + printableText(responses) + "\": no respondent has an answer (" +
                           std::to_string(read.tally.skipped) +
                           " empty or NA); a survey needs at least one\n"};
  }
  SurveySource source{"--responses", responses, {},
                      ResponsesInfo{responses, column, read.tally.answered, read.tally.skipped, read.warning}};
  // The counts start zeroed and the tally overwrites them from the front, so it must not hold more
  // entries than CategoryCounts.
  std::copy(read.tally.counts.begin(), read.tally.counts.end(), source.counts.begin());
  return source;
}

}  // namespace netsize
