// netsize as a library: a survey and the settings of a run in, the
// posterior or the calibration report out, as plain data. The command
// line, the R package and the Python module all call these functions; a
// C++ program needs this header and the netsize library, nothing else.
//
//   #include <netsize/netsize.h>
//
//   netsize::api::Settings settings;      // the built-in survey and the command line's defaults
//   settings.candidates = 320;
//   settings.surveys = 1000;
//   settings.summary = true;
//   netsize::api::Posterior p = netsize::api::estimate(settings);
//   p.shares[4];                          // the posterior mean share of the bin of 256 people known
//   p.summary->people_known_mean;         // the posterior mean of the average number known
//   std::fputs(p.report.c_str(), stdout); // what `netsize --candidates 320 --surveys 1000 --summary` prints
//
//   settings.survey = netsize::api::surveyFromAnswers({0, 2, 1, NAN, 5});  // respondents' own answers
//   settings.weights = "exact";
//   settings.sampler = "smc";
//   settings.keep_table = true;
//   p = netsize::api::estimate(settings, {.on_progress = show, .should_stop = stop_requested});
//   netsize::api::Draws d = netsize::api::drawPosterior(*p.table, 1000, 7);  // unweighted draws
//
//   try { netsize::api::estimate(settings); }
//   catch (const netsize::api::Error& e) { e.what(); e.exit_status(); }  // the command line's line and status
//
// Every setting is checked as the command line checks its option, and a
// refusal is the command line's one-line message and exit status, naming
// the option (settings.candidates is --candidates). The same settings and
// seed give the same numbers, to the bit, and the same report, byte for
// byte, as the command line, on any number of threads.
//
// The library installs no signal handler, writes no file and never ends
// the process (not even on a fault of its own, see Error): progress and stopping are the caller's callbacks, called on
// the calling thread while the work runs on other threads.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace netsize::api {

// "1.0.0"
std::string version();

// A refusal or failure: what() is the one line the command line prints
// (starting "netsize: ", without the newline), exit_status() the status it
// exits with: 64 a setting not accepted (or a run too large for memory), 65
// survey data not accepted, 71 the system refused memory or a thread, 2 a
// fault of netsize itself (what() is then the program's "panic: " line; the
// program ends at once, the library only throws).
class Error : public std::runtime_error {
 public:
  Error(const std::string& message, int exit_status) : std::runtime_error(message), exit_status_(exit_status) {}
  int exit_status() const noexcept { return exit_status_; }

 private:
  int exit_status_;
};

// The run was stopped by Callbacks::should_stop; nothing is returned.
// Status 130, as the command line's on Ctrl-C.
class Cancelled : public Error {
 public:
  Cancelled() : Error("netsize: stopped on request; nothing was computed", 130) {}
};

// Where the counts of a survey came from, when they were tabulated from
// respondents' answers; every output names it.
struct Respondents {
  std::string file;    // the file's name (or any name for data handed over in memory)
  std::string column;  // its column of answers; empty when it has one
  std::int64_t answered = 0;
  std::int64_t skipped = 0;  // respondents without an answer
};

// The survey: each respondent was asked how many of the people they know
// have a property (share their birthday, say), and counts[k] respondents
// answered k, the last count those with counts.size() - 1 or more. Two to
// eight counts.
//
// (A survey of several questions per respondent, with known and hidden
// group sizes, is a ScaleUpData, below.)
struct Survey {
  std::vector<std::int64_t> counts{69, 46, 19, 14};
  // The chance that one known person has the property: 1/365 for a birthday.
  double match_probability = 1.0 / 365;
  std::optional<Respondents> respondents;  // unset: the counts were given as such
};

// The survey of respondents' answers, one per respondent, tabulated into
// `categories` counts (answers of categories - 1 or more in the last). NaN
// is no answer (R's NA, a missing value in pandas): it is skipped and
// counted. An answer that is negative, fractional or infinite is refused
// (Error, status 65, naming the respondent), and so is a survey without any
// answer. `source` names the data in every output (Respondents::file).
Survey surveyFromAnswers(const std::vector<double>& answers, int categories = 4, const std::string& source = "");

// The settings of a run, named and defaulted as the command line's options
// (docs/options.md says what each does).
struct Settings {
  Survey survey;
  std::int64_t tolerance = 3;               // --tolerance
  std::int64_t candidates = 100'000;        // --candidates (particles with the smc sampler)
  std::int64_t surveys = 10'000;            // --surveys
  std::uint64_t seed = 0;                   // --seed
  unsigned threads = 0;                     // --threads; 0: every processor this process may use
  std::vector<std::int64_t> bins{16, 32, 64, 128, 256, 512, 1024, 2048};  // --bins
  std::string prior = "uniform";            // --prior: uniform, dirichlet:A or lognormal
  std::string weights = "simulated";        // --weights: simulated or exact
  std::string sampler = "prior";            // --sampler: prior or smc
  std::optional<double> target_error;       // --target-error, in percentage points
  std::optional<std::int64_t> max_candidates;  // --max-candidates (with a target error)
  bool summary = false;                     // --summary: quantiles, errors, evidence, prior, predictive check
  std::string format = "markdown";          // --format of Posterior::report: markdown, csv or json
  bool keep_table = false;                  // return the weighted table (what --samples writes)
};

// What the caller watches and stops. Both are called on the calling
// thread, about every 50 ms while the run goes on (and on_progress once at
// the end). Either may throw (an interrupt from R, say): the run is then
// stopped and the exception rethrown from the call.
struct Callbacks {
  // The work done so far and in all: candidates, particles with the smc
  // sampler, or replicates for a calibration. A run towards a target error
  // starts again from 0 with every round.
  std::function<void(std::int64_t done, std::int64_t total)> on_progress;
  // true stops the run: the call then throws Cancelled, within about a
  // second.
  std::function<bool()> should_stop;
};

inline constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// One bin's figures, named as in the JSON output's "bins".
struct BinSummary {
  std::int64_t people_known = 0;
  double mean_share = kNotANumber;
  double share_q05 = kNotANumber;
  double share_q50 = kNotANumber;
  double share_q95 = kNotANumber;
  double share_mcse = kNotANumber;  // Monte Carlo standard error of mean_share
  double share_sd = kNotANumber;    // the posterior's standard deviation
  double share_q05_mcse = kNotANumber;
  double share_q50_mcse = kNotANumber;
  double share_q95_mcse = kNotANumber;
  double prior_mean_share = kNotANumber;
  double prior_share_q05 = kNotANumber;
  double prior_share_q95 = kNotANumber;
  double contraction = kNotANumber;  // 1 - posterior variance / prior variance
};

// The run's figures, named as in the JSON output's "summary".
struct RunSummary {
  std::int64_t candidates = 0;
  std::int64_t positive_candidates = 0;
  double total_weight = kNotANumber;
  double acceptance_rate = kNotANumber;
  double effective_sample_size = kNotANumber;
  bool effective_sample_size_from_batches = false;
  std::int64_t batches = 0;
  double people_known_mean = kNotANumber;  // the average number of people known
  double people_known_q05 = kNotANumber;
  double people_known_q50 = kNotANumber;
  double people_known_q95 = kNotANumber;
  double people_known_mcse = kNotANumber;
  double median_people_known_mean = kNotANumber;
  double median_people_known_q05 = kNotANumber;
  double median_people_known_q50 = kNotANumber;
  double median_people_known_q95 = kNotANumber;
  std::int64_t prior_draws = 0;
  double prior_people_known_mean = kNotANumber;
  double prior_people_known_q05 = kNotANumber;
  double prior_people_known_q50 = kNotANumber;
  double prior_people_known_q95 = kNotANumber;
  double prior_median_people_known_mean = kNotANumber;
  double prior_median_people_known_q05 = kNotANumber;
  double prior_median_people_known_q50 = kNotANumber;
  double prior_median_people_known_q95 = kNotANumber;
  std::string warning;  // a low effective sample size's note; empty when none
  double predictive_acceptance = kNotANumber;
  double predictive_p_value = kNotANumber;
  double predictive_p_value_se = kNotANumber;
  std::int64_t predictive_candidates = 0;
};

struct Summary {
  std::vector<BinSummary> bins;  // in bin order
  RunSummary run;
};

// The candidates with a positive weight, in the run's order: what the
// --samples file holds. Row r is candidate index[r], of weight weight[r],
// with its masses at masses[r * bins .. (r + 1) * bins) (row-major, as a
// numpy array of shape (rows, bins) or an R matrix filled by row).
struct WeightedTable {
  int bins = 0;
  std::vector<std::int64_t> index;
  std::vector<double> weight;
  std::vector<double> masses;
};

// Unweighted posterior draws: row r is the table's row row[r], its masses
// at masses[r * bins .. (r + 1) * bins).
struct Draws {
  int bins = 0;
  std::vector<std::int64_t> row;
  std::vector<double> masses;
};

struct Posterior {
  std::vector<std::int64_t> bins;  // people known of each bin
  std::vector<double> shares;      // each bin's posterior mean share; NaN when no candidate has weight
  std::int64_t candidates = 0;     // weighed in all (the last round's, towards a target error)
  // The log of the evidence (the chance that a survey drawn under the prior
  // is accepted) and its Monte Carlo error: with the smc sampler, and with
  // exact weights and a summary; NaN otherwise.
  double log_evidence = kNotANumber;
  double log_evidence_se = kNotANumber;
  std::optional<Summary> summary;      // with Settings::summary
  std::optional<WeightedTable> table;  // with Settings::keep_table
  // What the command line writes to standard error for this run (a target
  // error reached or not, a low effective sample size, respondents
  // skipped): whole lines, each ending in a newline.
  std::vector<std::string> messages;
  std::string report;  // what it writes to standard output, in Settings::format
  // False when a run towards Settings::target_error stopped short of it (a
  // limit, memory, or uneven SMC islands; messages say which): the results
  // are the best so far, and the command line ends with status 75.
  bool target_reached = true;
};

// The posterior of the survey under the settings.
Posterior estimate(const Settings& settings, const Callbacks& callbacks = {});

// A tolerance range (--tolerance A..B, with exact weights): the same
// candidates weighed at every tolerance from settings.tolerance to
// last_tolerance, side by side, so that one sees how far the tolerance
// moves the result.
struct ToleranceRange {
  std::vector<std::int64_t> tolerances;
  // One per tolerance, each with its summary (no table, report or
  // messages of its own).
  std::vector<Posterior> posteriors;
  std::vector<std::string> messages;  // as Posterior::messages
  std::string report;  // what the command line prints for the range, in Settings::format
};

// settings.keep_table is ignored; the rest is refused as the command line
// refuses it with a range (a sampler, a target error).
ToleranceRange estimateTolerances(const Settings& settings, std::int64_t last_tolerance,
                                  const Callbacks& callbacks = {});

// n draws from the table, each a row picked with chance weight / total
// weight, independently, by one uniform number each from a random stream
// of `seed`: the same seed gives the same draws. Error (status 64) when n
// is negative or the table has no weight.
Draws drawPosterior(const WeightedTable& table, std::int64_t n, std::uint64_t seed);

// `netsize calibrate`'s own options.
struct CalibrationSettings {
  std::int64_t replicates = 200;  // --replicates
  std::int64_t ranks = 99;        // --ranks
  std::string data_prior;         // --data-prior; empty: the run's prior
};

// One checked quantity, named as in the calibration's JSON output.
struct QuantityCalibration {
  std::string name;                 // "mass of bin 16", ..., "average people known"
  std::vector<std::int64_t> bars;   // the rank histogram's ten bars
  double chi_square = kNotANumber;
  double chi_square_p = kNotANumber;
  double ks_statistic = kNotANumber;
  double ks_p = kNotANumber;
  double coverage = kNotANumber;    // of the 90% intervals
  double band_low = kNotANumber;    // the central 95% of the coverage under calibration
  double band_high = kNotANumber;
  double fail_band_low = kNotANumber;  // its central 99.9%
  double fail_band_high = kNotANumber;
  std::string verdict;              // pass, warn or fail
  std::string reasons;              // what failed or warned; empty on a pass
};

struct CalibrationReport {
  std::int64_t replicates = 0;
  std::int64_t ranks = 0;
  std::int64_t without_weight = 0;  // replicates in which no candidate had a weight
  std::vector<QuantityCalibration> quantities;
  std::string verdict;              // overall: pass, warn or fail
  std::string report;               // what `netsize calibrate` prints, in Settings::format
};

// Simulation-based calibration of the run the settings describe. The
// settings that mean nothing here (summary, target_error, max_candidates)
// are refused as the command line refuses them; keep_table is ignored.
CalibrationReport calibrate(const Settings& settings, const CalibrationSettings& calibration = {},
                            const Callbacks& callbacks = {});

// A network scale-up survey: every respondent answered "how many people do
// you know who ..." for groups of known size and for hidden groups whose
// size is estimated.
//
//   netsize::api::ScaleUpSettings s;
//   s.survey.columns = {{"person", {}, {"p1", "p2", "p3"}},
//                       {"nurses", {4, 8, NAN}, {}}, {"teachers", {12, 20, 6}, {}}, {"pwid", {1, 0, 2}, {}}};
//   s.survey.known = {{"nurses", 20000}, {"teachers", 50000}};
//   s.survey.population = 1'000'000;
//   s.survey.hidden = {"pwid"};
//   netsize::api::ScaleUpResult r = netsize::api::estimateScaleUp(s);
//   r.hidden[0].posterior.median;  r.respondents[1].mean;
//
// The table is read as the command line reads its --responses and
// --known-populations files (as if the columns were written to CSV, a row
// per respondent after the header), with the same checks and the same
// one-line refusals, naming the data by ScaleUpData::responses_name and
// known_name: a message's "line 3" is the table's second respondent.

// One column of the respondents' table: counts (NaN for no answer: R's NA,
// a missing value in pandas), or, for a column of ids, labels.
struct ScaleUpColumn {
  std::string name;
  std::vector<double> counts;
  std::vector<std::string> labels;  // given: the column is these labels, counts unused
};

// A group of known size: a column of the table and its number of people.
struct KnownGroupSize {
  std::string name;
  double size = 0;  // a whole number from 1 to the population
};

struct ScaleUpData {
  std::vector<ScaleUpColumn> columns;  // the same number of respondents each
  std::vector<KnownGroupSize> known;   // --known-populations
  std::int64_t population = 0;         // --population
  std::vector<std::string> hidden;     // --hidden: columns of groups of unknown size
  std::optional<std::int64_t> top_code;  // --top-code
  std::string id_column;               // --id-column; empty: the first column when it is not a question
  std::string responses_name = "data";  // what the outputs call the table (--responses)
  std::string known_name = "known";     // and the known sizes (--known-populations)
};

// A scale-up run's settings, named and defaulted as the command line's
// options for a scale-up survey.
struct ScaleUpSettings {
  ScaleUpData survey;
  std::string bins;                 // --bins: "LO..HI:COUNT" or whole numbers with commas; empty: 1..10000:64
  std::string prior = "lognormal";  // --prior
  std::string sampler = "smc";      // --sampler: smc or prior
  std::int64_t candidates = 2000;   // --candidates (particles with the smc sampler)
  std::uint64_t seed = 0;           // --seed
  unsigned threads = 0;             // --threads; 0: every processor this process may use
  bool summary = false;             // --summary: the posterior predictive check per question
  bool holdout = false;             // --holdout: each known group estimated from the others
  std::string format = "markdown";  // --format of ScaleUpResult::report
};

// A quantity's posterior (or prior) mean, median and 90% interval.
struct Figures {
  double mean = kNotANumber;
  double median = kNotANumber;
  double low = kNotANumber;   // 5%
  double high = kNotANumber;  // 95%
};

struct HiddenGroupEstimate {
  std::string name;
  double scale_up_estimate = kNotANumber;  // the classic estimator's
  Figures posterior;
};

// One respondent, in the table's order: what --respondents writes.
struct RespondentEstimate {
  std::string id;
  double mean = kNotANumber;  // posterior mean degree; NaN for one who answered nothing
  double low = kNotANumber;   // its 90% interval on the degree grid
  double high = kNotANumber;
  double known_population_degree = kNotANumber;  // the classic estimate
};

// One known group estimated from the others (--holdout).
struct HoldoutEstimate {
  std::string name;
  std::int64_t known_size = 0;
  double scale_up_estimate = kNotANumber;
  double posterior_mean = kNotANumber;  // NaN when no candidate had weight
};

// One question's posterior predictive check (with a summary).
struct QuestionCheck {
  std::string name;
  std::string kind;  // known or hidden
  std::int64_t missing_answers = 0;
  double observed_dispersion = kNotANumber;
  double replicated_dispersion = kNotANumber;
  double p_value = kNotANumber;
};

struct ScaleUpResult {
  std::vector<std::int64_t> degrees;   // the grid's degree values
  std::vector<double> degree_shares;   // posterior mean share of each
  Figures average_degree;
  Figures median_degree;
  Figures prior_average_degree;
  Figures prior_median_degree;
  std::vector<HiddenGroupEstimate> hidden;  // in ScaleUpData::hidden's order
  double known_population_degree_mean = kNotANumber;  // the classic degrees' mean, median and max
  double known_population_degree_median = kNotANumber;
  double known_population_degree_max = kNotANumber;
  std::vector<RespondentEstimate> respondents;
  std::vector<HoldoutEstimate> holdout;   // with ScaleUpSettings::holdout
  std::vector<QuestionCheck> checks;      // with ScaleUpSettings::summary
  double log_evidence = kNotANumber;
  double effective_sample_size = kNotANumber;
  std::int64_t likelihood_evaluations = 0;
  std::vector<std::string> messages;  // as Posterior::messages
  std::string report;                 // what the command line prints, in ScaleUpSettings::format
};

// The posterior of a scale-up survey. Callbacks::on_progress counts runs:
// the survey's, then one per known group held out.
ScaleUpResult estimateScaleUp(const ScaleUpSettings& settings, const Callbacks& callbacks = {});

struct ScaleUpQuantityCalibration {
  std::string name;  // "average degree", or a hidden group's name
  double ks_statistic = kNotANumber;
  double ks_p = kNotANumber;
  double coverage = kNotANumber;  // of the 90% intervals
  double band_low = kNotANumber;  // the central 95% of the coverage under calibration
  double band_high = kNotANumber;
  std::string verdict;            // pass, warn or fail
};

struct ScaleUpCalibrationReport {
  std::int64_t replicates = 0;
  std::int64_t without_weight = 0;
  std::vector<ScaleUpQuantityCalibration> quantities;
  std::string verdict;
  std::string report;  // what `netsize calibrate` prints for the survey
};

// `netsize calibrate --replicates R` for the survey (R from 5 to 100000);
// summary, holdout and a format other than markdown are refused, as the
// command line refuses them.
ScaleUpCalibrationReport calibrateScaleUp(const ScaleUpSettings& settings, std::int64_t replicates = 50,
                                          const Callbacks& callbacks = {});

}  // namespace netsize::api
