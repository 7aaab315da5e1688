/*
 * Registers the run options with CLI11, tying them to fields of the caller's OptionTexts, which
 * keep their defaults unless an option is given. CLI11 writes to those fields during the parse, so
 * the OptionTexts must outlive it. Values are bound as strings, so the parse itself takes a text
 * such as 1/365 and leaves its meaning to later checks. An option_text is NAME=DEFAULT or just
 * NAME, which entryOf splits for the man page and completions. --progress and --no-progress have
 * no field, so their CLI::Option pointers are returned instead.
 */
#include "options/option_declarations.h"

#include <CLI/CLI.hpp>

#include "options/cli_options.h"
#include "report/help_layout.h"

namespace netsize {

// Call it before the parse and while t still holds its defaults: some help texts below are built
// from the fields of t, and a changed field would be shown as the default.
ProgressFlags declareRunOptions(CLI::App& app, OptionTexts& t) {
  // The default after '=' is typed here and again in OptionTexts, so the two must change together.
  // The help text does not set the value; the field's initializer does.
  app.add_option("--observed", t.observed,
                 "The survey's counts of respondents with 0, 1, 2 and 3 or more shared birthdays (K counts with "
                 "--categories K)")
      ->option_text("A,B,C,D=69,46,19,14")
      ->group(kDataGroup);
  // The value text FILE is more than a label: both completions compare it with "FILE" to decide
  // that the option completes file names. Another word here would lose that.
  app.add_option("--responses", t.responses_path,
                 "Read the survey from FILE, a CSV file with a respondent per row (- for standard input), "
                 "instead of --observed")
      ->option_text("FILE")
      ->group(kDataGroup);
  app.add_option("--responses-column", t.responses_column,
                 "The column of --responses that holds the answers (needed when the file has more than one)")
      ->option_text("NAME")
      ->group(kDataGroup);
  app.add_option("--separator", t.separator_text,
                 "The separator of --responses' fields: \",\", \";\" or tab (default: told by the header)")
      ->option_text("SEP")
      ->group(kDataGroup);
  // Without disable_flag_override CLI11 would accept --no-header=false and store false; with it,
  // naming the flag can only turn it on.
  app.add_flag("--no-header", t.no_header, "--responses has no header: one column of answers from the first line")
      ->disable_flag_override()
      ->group(kDataGroup);
  // The shown default is shortened for reading. The value used is the full list of eight numbers
  // in OptionTexts.
  app.add_option("--bins", t.bins_text,
                 "The numbers of people known the prior puts its masses on: 1 to 8 ascending whole numbers (a "
                 "scale-up survey: up to 256, or LO..HI:COUNT spaced evenly in logarithms)")
      ->option_text("LIST=16,32,...,2048")
      ->group(kModelGroup);
  app.add_option("--prior", t.prior_text,
                 "The candidates' prior: uniform (a uniform number per bin, over their total), dirichlet:A "
                 "(symmetric Dirichlet with concentration A) or lognormal (people known log-normal, "
                 "mu ~ U(3, 8), sigma ~ U(0.25, 2))")
      ->option_text("PRIOR=uniform")
      ->group(kModelGroup);
  app.add_option("--categories", t.categories_text,
                 "The answers' categories, 2 to 8: 0, 1, ..., and K-1 or more people known with the property")
      ->option_text("K=4")
      ->group(kModelGroup);
  app.add_option("--match-probability", t.match_probability,
                 "The chance that one known person has the property asked about (1/365 for a shared birthday)")
      ->option_text("P=1/365")
      ->group(kModelGroup);
  // The zsh menu shows a description only up to its first ';', so the part before it has to make
  // sense alone. Here it ends at "of the observed one".
  app.add_option("--tolerance", t.tolerance,
                 "A simulated survey is accepted when each count is within H of the observed one; a range A..B "
                 "(with --weights exact) reports the tolerances from A to B side by side, on the same candidates")
      ->option_text("H=3")
      ->group(kModelGroup);
  // The default shown comes from the field, which is filled from kCandidates, so a change of that
  // constant reaches the help without an edit here.
  app.add_option("--candidates", t.candidates, "Candidate distributions drawn from the prior")
      ->option_text("N=" + t.candidates)
      ->group(kSamplerGroup);
  app.add_option("--surveys", t.surveys, "Simulated surveys per candidate")->option_text("S=" + t.surveys)
      ->group(kSamplerGroup);
  app.add_option("--seed", t.seed,
                 "Run seed K: worker i gets seed words (32K+i, 32K+i+1); 0 is the built-in run")
      ->option_text("K=0")
      ->group(kSamplerGroup);
  // The three names are also listed by hand in optionChoices, which feeds the completions; a
  // format added in one place has to be added in the other.
  app.add_option("--format", t.format, "Standard output as markdown, csv or json")
      ->option_text("FORMAT=markdown")
      ->group(kOutputGroup);
  app.add_option("--weights", t.weights, "Candidate weights: simulated (accepted surveys) or exact (surveys times the exact acceptance probability)")
      ->option_text("KIND=simulated")
      ->group(kSamplerGroup);
  app.add_option("--sampler", t.sampler_text,
                 "How the posterior is sampled: prior (candidates from the prior, weighed) or smc (sequential Monte "
                 "Carlo through tempered likelihoods; needs --weights exact)")
      ->option_text("NAME=prior")
      ->group(kSamplerGroup);
  app.add_option("--target-error", t.target_error_text,
                 "Sample until every bin's Monte Carlo standard error of its mean share is at most E percentage "
                 "points (or --max-candidates is reached); a scale-up survey: the average degree's, in percent of "
                 "it")
      ->option_text("E")
      ->group(kSamplerGroup);
  app.add_option("--max-candidates", t.max_candidates_text,
                 "The most candidates (particles with --sampler smc) that --target-error may draw")
      ->option_text("N=" + t.max_candidates_text)
      ->group(kSamplerGroup);
  // Listed for help, the man page and completions; a run that names one is
  // read by the scale-up parser before this one.
  addScaleUpOptions(app, t.scale_up);
  // For comparing the two engines; both give the same bytes.
  app.add_option("--engine", t.engine, "")->group("");
  app.add_flag("--summary", t.summary, "Add posterior quantiles, Monte Carlo errors and run figures")
      ->disable_flag_override()
      ->group(kOutputGroup);
  app.add_option("--samples", t.samples_path, "Write every candidate with a positive weight to FILE as CSV")
      ->option_text("FILE")
      ->group(kOutputGroup);
  app.add_option("--plot", t.plot_path, "Write a bar chart of the shares with their 90% intervals and the prior's to FILE: SVG, or PNG "
                 "when FILE ends in .png")
      ->option_text("FILE")
      ->group(kOutputGroup);
  // No '=' in the value text, so no default is printed after it; the description tells what
  // happens when the option is left out.
  app.add_option("--threads", t.threads, "Threads at once (default: every processor this process may run on); never changes the output")
      ->option_text("T")
      ->group(kRunGroup);
  app.add_option("--checkpoint", t.checkpoint_path,
                 "Save finished work (candidates, or a scale-up run's islands) to FILE every few seconds; "
                 "started again with the same FILE and settings, do only what is missing")
      ->option_text("FILE")
      ->group(kRunGroup);
  app.add_option("--checkpoint-interval", t.checkpoint_interval, "Seconds between checkpoints")
      ->option_text("SECONDS=5")
      ->group(kRunGroup);
  CLI::Option* progress_on =
      app.add_flag("--progress")->group(kRunGroup)->description("Show progress on standard error (default: only when it is a terminal)");
  CLI::Option* progress_off = app.add_flag("--no-progress")->group(kRunGroup)->description("Show no progress on standard error");
  // Keeps --progress=false from becoming a second way to say --no-progress, so that the order of
  // the two flags alone decides.
  progress_on->disable_flag_override();
  progress_off->disable_flag_override();
  // Added last, so that the Run group, theirs, is listed last.
  app.set_help_flag("-h,--help", "Print this help and exit")->group(kRunGroup);
  app.set_version_flag("--version", versionLine(), "Print the version and exit")->group(kRunGroup);
  // The options belong to app, so these pointers are valid only as long as app lives.
  return ProgressFlags{progress_on, progress_off};
}

}  // namespace netsize
