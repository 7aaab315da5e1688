/*
 * Calls parseCommandLine directly with lists of arguments and checks the CommandLine it returns,
 * without starting the program. An accepted line has run true and its settings in options; a
 * refused one, like --help and --version, has run false, an exit status and a message, with
 * message_is_error telling a refusal from a requested text. The refusals are rows of one table
 * compared word for word, so a change of wording, of a limit or of the order of checks shows up
 * there. The shared endings of those messages must be defined above the table, because its rows
 * are built from them during initialization. The remaining tests cover the wrapping of the help
 * text and the memory estimate that can refuse a run by its number of candidates.
 */
#include "options/cli_options.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "report/help_layout.h"
#include "sampling/memory_budget.h"
#include "posterior/posterior_summary.h"

namespace netsize {
namespace {

// Pins the value of each setting when nothing is given. Other tests lean on these: the refusal of
// --observed 9223372036854775807,0,0,0 speaks of tolerance 3, and the one of --max-candidates 1000
// quotes 100000 candidates, though neither was typed.
TEST(CommandLine, NoArgumentsIsTheBuiltInRun) {
  const CommandLine cl = parseCommandLine({});
  ASSERT_TRUE(cl.run);
  const ProgramOptions& o = cl.options;
  EXPECT_EQ(o.config.candidates, 100'000);
  EXPECT_EQ(o.config.n_surveys, 10'000);
  EXPECT_EQ(o.config.survey.observed, kBuiltInSurvey.observed);
  EXPECT_EQ(o.config.survey.tolerance, 3);
  EXPECT_EQ(o.config.seed, 0u);
  // Zero can only mean that --threads was not given, because a typed 0 is refused (the accepted
  // range is 1 to 1024).
  EXPECT_EQ(o.config.threads, 0u);
  EXPECT_EQ(o.config.engine, Engine::fast);
  EXPECT_EQ(o.format, OutputFormat::markdown);
  EXPECT_EQ(o.config.weights, WeightKind::simulated);
  EXPECT_FALSE(o.summary);
  EXPECT_TRUE(o.samples_path.empty());
  EXPECT_TRUE(o.plot_path.empty());
  // The setting has three states: unset here, true after --progress and false after --no-progress.
  // Turning it into a plain bool would lose the difference between not asked and refused.
  EXPECT_FALSE(o.progress.has_value());
}

// Each value checked here differs from its default in the test above, so an option that is parsed
// but not stored makes a check fail. Both spellings are used, the value as the next argument and
// the value joined with an equals sign (--tolerance=0).
TEST(CommandLine, EveryOptionReachesItsSetting) {
  const CommandLine cl = parseCommandLine(
      {"--observed", "5,4,3,2", "--tolerance=0", "--candidates", "320", "--surveys", "1000", "--seed",
       "576460752303423487", "--threads", "7", "--format", "json", "--weights", "simulated", "--summary",
       "--samples", "s.csv", "--plot", "p.svg", "--engine", "reference", "--no-progress"});
  ASSERT_TRUE(cl.run) << cl.message;
  const ProgramOptions& o = cl.options;
  EXPECT_EQ(o.config.survey.observed, (CategoryCounts{5, 4, 3, 2}));
  // Zero is a real tolerance and must not be taken for an absent one, which would give 3.
  EXPECT_EQ(o.config.survey.tolerance, 0);
  EXPECT_EQ(o.config.candidates, 320);
  EXPECT_EQ(o.config.n_surveys, 1000);
  // The largest accepted seed: 2^59 - 1 is 576460752303423487, and the next number,
  // 576460752303423488, is refused in kRejectedCases.
  EXPECT_EQ(o.config.seed, (std::uint64_t{1} << 59) - 1);
  EXPECT_EQ(o.config.threads, 7u);
  EXPECT_EQ(o.config.engine, Engine::reference);
  EXPECT_EQ(o.format, OutputFormat::json);
  EXPECT_TRUE(o.summary);
  EXPECT_EQ(o.samples_path, "s.csv");
  EXPECT_EQ(o.plot_path, "p.svg");
  // Compares an optional with a bool: an unset optional is unequal to false, so this fails if
  // --no-progress merely leaves the setting alone.
  EXPECT_EQ(o.progress, false);
}

// The text before the colon picks the kind and the text after it the concentration. The numbers
// sit at the edges of what is read: 10000 is the largest concentration (10000.5 is refused in
// kRejectedCases), and .01 has no digit before the point.
TEST(CommandLine, PriorNamesItsKindAndConcentration) {
  struct Case {
    std::string text;
    Prior prior;
  };
  // Every element names Case, because a range-for over a braced list has to deduce one element
  // type and cannot do so from bare braces.
  for (const Case& c : {Case{"uniform", Prior{}}, Case{"lognormal", Prior{PriorKind::lognormal, 1}},
                        Case{"dirichlet:0.5", Prior{PriorKind::dirichlet, 0.5}},
                        Case{"dirichlet:10000", Prior{PriorKind::dirichlet, 10000}},
                        Case{"dirichlet:.01", Prior{PriorKind::dirichlet, 0.01}}}) {
    const CommandLine cl = parseCommandLine({"--prior", c.text});
    ASSERT_TRUE(cl.run) << cl.message;
    EXPECT_EQ(cl.options.config.prior, c.prior) << c.text;
  }
  // Without --prior the result equals that of --prior uniform, since both are compared with
  // Prior{}.
  EXPECT_EQ(parseCommandLine({}).options.config.prior, Prior{});
}

// R and Python write whole numbers in their own ways: 1e6, 100.0, and
// lists with spaces after the commas.
TEST(CommandLine, WholeNumbersAsRAndPythonWriteThem) {
  // The value has to be whole, not its spelling: 2.5e3 is 2500 and 2.0 is 2, while 2.5 and 1e-1
  // are refused as tolerances in kRejectedCases. Spaces are accepted after a comma only: "69, 46,
  // 19, 14" is read, but "1 2,3,4,5" and a leading space as in " 5" are refused.
  const CommandLine cl = parseCommandLine({"--candidates", "1e3", "--surveys", "2.5e3", "--tolerance", "2.0",
                                           "--seed", "+7", "--observed", "69, 46, 19, 14", "--bins", "16, 1e3"});
  ASSERT_TRUE(cl.run) << cl.message;
  EXPECT_EQ(cl.options.config.candidates, 1000);
  EXPECT_EQ(cl.options.config.n_surveys, 2500);
  EXPECT_EQ(cl.options.config.survey.tolerance, 2);
  EXPECT_EQ(cl.options.config.seed, 7u);
  EXPECT_EQ(cl.options.config.survey.observed, kBuiltInSurvey.observed);
  // N[1] comes from the second entry of --bins, so the exponent form is read inside a list and not
  // just for single numbers.
  EXPECT_EQ(cl.options.config.bins.N[1], 1000);
  // An exponent up to the largest count, exactly.
  EXPECT_EQ(parseCommandLine({"--max-candidates", "9.2e18", "--target-error", "1"}).options.max_candidates,
            9'200'000'000'000'000'000);
}

// Both orders are tried, so neither flag can have a fixed priority. Repeating is allowed for this
// pair, whereas a second --candidates is refused.
TEST(CommandLine, LastProgressFlagWins) {
  EXPECT_EQ(parseCommandLine({"--no-progress", "--progress"}).options.progress, true);
  EXPECT_EQ(parseCommandLine({"--progress", "--no-progress"}).options.progress, false);
}

// Both requests end parsing with run false, just as a refusal does. The caller has to look at
// exit_status and message_is_error to tell them apart.
TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  const CommandLine help = parseCommandLine({"--help"});
  EXPECT_FALSE(help.run);
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_FALSE(help.message_is_error);
  for (const char* option : {"--observed", "--tolerance", "--candidates", "--surveys", "--seed", "--threads",
                             "--format", "--weights", "--summary", "--samples", "--plot", "--progress",
                             "--no-progress", "--version"}) {
    EXPECT_NE(help.message.find(option), std::string::npos) << option;
  }
  const CommandLine version = parseCommandLine({"--version"});
  EXPECT_FALSE(version.run);
  EXPECT_EQ(version.exit_status, 0);
  // The whole text is compared, including the newline at its end, so the caller need not add one.
  EXPECT_EQ(version.message, "netsize 1.0.0\n");
}

// The help as a new user reads it: no line wider than 100 columns, each
// option under its group, the groups in the order of a run's concerns, and
// examples to copy at the end.
TEST(CommandLine, HelpIsGroupedWrappedAndEndsWithExamples) {
  // Reads the help back line by line, recovering the groups and their options from the layout
  // alone: headings are unindented and end in a colon, options are indented by exactly two spaces.
  // A change of that layout has to be matched in the loop below.
  const std::string help = parseCommandLine({"--help"}).message;
  std::map<std::string, std::string> group_of;
  std::vector<std::string> groups;
  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    // size() counts bytes, so it equals the columns only while the help is plain ASCII.
    EXPECT_LE(line.size(), kHelpWidth) << line;
    lines.push_back(line);
    // The check for an empty line comes first because front() and back() are undefined on an empty
    // string. The heading is stored without its colon: "Data:" becomes "Data".
    if (!line.empty() && line.front() != ' ' && line.back() == ':') groups.push_back(line.substr(0, line.size() - 1));
    // The search starts at 4 to step over the two spaces and the two dashes. In "  --seed N" it
    // stops at 8, so 8 - 2 = 6 characters from position 2 give "--seed". With no space or comma
    // after the name, npos - 2 is still larger than the line and substr takes the rest. Lines
    // before the first heading are skipped, as back() needs a group.
    if (line.rfind("  --", 0) == 0 && !groups.empty()) group_of[line.substr(2, line.find_first_of(" ,", 4) - 2)] = groups.back();
  }
  // The order counts as well as the names. Subcommands and Examples are in the list because their
  // headings have the same form as those of the option groups.
  EXPECT_EQ(groups, (std::vector<std::string>{"Data", "Model", "Sampler", "Output", "Scale-up survey", "Run", "Subcommands", "Examples"}));
  const std::pair<const char*, const char*> placed[] = {
      {"--observed", "Data"},       {"--responses", "Data"},  {"--tolerance", "Model"}, {"--prior", "Model"},
      {"--weights", "Sampler"},     {"--seed", "Sampler"},    {"--plot", "Output"},     {"--format", "Output"},
      {"--checkpoint", "Run"},      {"--threads", "Run"},     {"--version", "Run"}};
  // operator[] adds an empty group for an option the help does not list, so such an option fails
  // the comparison with its name shown instead of ending the test.
  for (const auto& [option, group] : placed) EXPECT_EQ(group_of[option], group) << option;
  // The parser accepts --engine, but the help leaves it out. count() is used here because
  // operator[] would insert the very key whose absence is checked.
  EXPECT_EQ(group_of.count("--engine"), 0u);
  // Has to stop the test: the sizes are unsigned, so lines.size() - 3 in the next loop would wrap
  // to a huge index on fewer than three lines.
  ASSERT_GE(lines.size(), 4u);
  // rfind with position 0 can match only at the start of the line, so it is a prefix test. The
  // last three lines must all be commands, with no blank line or remark after them.
  for (std::size_t i = lines.size() - 3; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("  netsize ", 0), 0u) << lines[i];
  // The fast exact path is offered before the options.
  EXPECT_LT(help.find("--weights exact"), help.find("Data:"));
}

// The rules shown by the rows: a single newline inside a paragraph becomes a space, a blank line
// separates paragraphs, an indented line is kept whole even beyond the width, and a word longer
// than the width gets a line of its own. At width 9, "one two" takes 7 columns and "three" would
// make it 13, so the line breaks; "three four" would be 10, one too many, so it breaks again.
TEST(HelpLayout, WrapTextFillsParagraphsAndKeepsIndentedLines) {
  const struct {
    std::string text;
    std::size_t width;
    std::string wrapped;
  } cases[] = {
      {"one two three four", 9, "one two\nthree\nfour"},
      {"joined\nlines", 20, "joined lines"},
      {"a paragraph\n\nanother\n", 40, "a paragraph\n\nanother\n"},
      {"Examples:\n  netsize --a --b --c\n", 8, "Examples:\n  netsize --a --b --c\n"},
      {"averyveryverylongword x", 5, "averyveryverylongword\nx"},
      {"", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapText(c.text, c.width), c.wrapped) << c.text;
}

// One refused command line and its full expected message, from the leading "netsize: " to the
// final newline.
struct RejectedCase {
  std::vector<std::string> args;
  std::string message;
};

// Used when the four counts cannot be read at all. Counts that are read but total 0, or whose
// total does not fit, get messages of their own in the table.
const std::string kObservedExpected =
    "expected four whole numbers, 0 or more, separated by commas: the respondents with 0, 1, 2 and 3 or more "
    "shared birthdays\n";
// For a kind that is not known, which includes a wrong capital (Uniform) and a number after a kind
// that takes none (lognormal:1).
const std::string kPriorExpected = "expected uniform, dirichlet:A with A above 0, or lognormal\n";
// For dirichlet: followed by something that is not a plain decimal above 0, such as nothing, a
// sign, an exponent or nan. A well-formed number above the limit, such as 10000.5, gets a shorter
// message that names just the limit.
const std::string kConcentrationExpected =
    "expected dirichlet:A with A a plain decimal (such as 0.5) above 0 and at most 10000\n";
// No limit is shown as 9223372036854775807: a round number within it.
const std::string kCountExpected = "expected a whole number from 1 to 9.2e18\n";

// Both ends count: 0..20 would be 21 tolerances, so 0..21 with its 22 is refused, and 3..3 fails
// because A must be below B. The same text answers a range whose upper end plus the largest count
// would pass 2^63 - 1.
const std::string kRangeExpected =
    "expected a whole number H, or a range A..B of whole numbers with A < B and at most 21 tolerances\n";

// Some limits in the messages are computed from the other options. With 100000 candidates the most
// surveys are 2^53 / 100000, rounded down: 9007199254740992 / 100000 gives 90071992547. With a
// count of 9223372036854775800 the largest tolerance is 9223372036854775807 - 9223372036854775800
// = 7. Where two options conflict, the row also fixes which one is named: --plot rather than
// --samples, and --checkpoint rather than --plot. A new row needs the exact text with its newline.
const RejectedCase kRejectedCases[] = {
    {{"--observed", "1,2,3"}, "netsize: --observed \"1,2,3\" is not accepted: " + kObservedExpected},
    {{"--observed", "1,2,3,4,5"}, "netsize: --observed \"1,2,3,4,5\" is not accepted: " + kObservedExpected},
    {{"--observed", "1,,3,4"}, "netsize: --observed \"1,,3,4\" is not accepted: " + kObservedExpected},
    {{"--observed", "-1,2,3,4"}, "netsize: --observed \"-1,2,3,4\" is not accepted: " + kObservedExpected},
    {{"--observed", "1,2.5,3,4"}, "netsize: --observed \"1,2.5,3,4\" is not accepted: " + kObservedExpected},
    {{"--observed", "1 2,3,4,5"}, "netsize: --observed \"1 2,3,4,5\" is not accepted: " + kObservedExpected},
    // Another match probability: the answers are not shared birthdays.
    {{"--observed", "1,2", "--match-probability", "0.01"},
     "netsize: --observed \"1,2\" is not accepted: expected four whole numbers, 0 or more, separated by commas: the "
     "respondents who answered 0, 1, 2 and 3 or more\n"},
    {{"--observed", "9223372036854775808,0,0,0"},
     "netsize: --observed \"9223372036854775808,0,0,0\" is not accepted: " + kObservedExpected},
    {{"--observed", "9223372036854775807,1,0,0"},
     "netsize: --observed \"9223372036854775807,1,0,0\" is not accepted: expected counts whose total fits in 63 bits "
     "(at most 9.2e18)\n"},
    {{"--observed", "0,0,0,0"},
     "netsize: --observed \"0,0,0,0\" is not accepted: expected counts that total at least 1: a survey needs a "
     "respondent\n"},
    {{"--tolerance", "-1"},
     "netsize: --tolerance \"-1\" is not accepted: expected a whole number from 0 to 9.2e18\n"},
    {{"--tolerance", "2.5"}, "netsize: --tolerance \"2.5\" is not accepted: expected a whole number from 0 to 9.2e18\n"},
    {{"--tolerance", "1e-1"}, "netsize: --tolerance \"1e-1\" is not accepted: expected a whole number from 0 to 9.2e18\n"},
    // The largest count plus the tolerance must stay an int64.
    {{"--observed", "9223372036854775800,0,0,0", "--tolerance", "8"},
     "netsize: --tolerance \"8\" is not accepted: expected a whole number from 0 to 7\n"},
    {{"--candidates", "0"}, "netsize: --candidates \"0\" is not accepted: " + kCountExpected},
    {{"--candidates", "1e19"}, "netsize: --candidates \"1e19\" is not accepted: " + kCountExpected},
    {{"--candidates", " 5"}, "netsize: --candidates \" 5\" is not accepted: " + kCountExpected},
    {{"--candidates", "9223372036854775808"},
     "netsize: --candidates \"9223372036854775808\" is not accepted: " + kCountExpected},
    {{"--surveys", "0"}, "netsize: --surveys \"0\" is not accepted: " + kCountExpected},
    {{"--surveys", "0x10"}, "netsize: --surveys \"0x10\" is not accepted: " + kCountExpected},
    {{"--threads", "0"}, "netsize: --threads \"0\" is not accepted: expected a whole number from 1 to 1024\n"},
    {{"--threads", "4294967297"},
     "netsize: --threads \"4294967297\" is not accepted: expected a whole number from 1 to 1024\n"},
    {{"--seed", "576460752303423488"},
     "netsize: --seed \"576460752303423488\" is not accepted: expected a whole number from 0 to "
     "576460752303423487\n"},
    {{"--seed", "-1"},
     "netsize: --seed \"-1\" is not accepted: expected a whole number from 0 to 576460752303423487\n"},
    {{"--format", "xml"}, "netsize: --format \"xml\" is not accepted: expected markdown, csv or json\n"},
    {{"--format", "JSON"}, "netsize: --format \"JSON\" is not accepted: expected markdown, csv or json\n"},
    {{"--candidates", "100000", "--surveys", "100000000000"},
     "netsize: --surveys \"100000000000\" is not accepted: expected at most 90071992547 with 100000 candidates "
     "(candidates times surveys at most 2^53)\n"},
    {{"--checkpoint-interval", "0"},
     "netsize: --checkpoint-interval \"0\" is not accepted: expected a number of seconds above 0 and at most 86400\n"},
    {{"--checkpoint", "x.svg", "--plot", "x.svg"},
     "netsize: --checkpoint \"x.svg\" is not accepted: expected a file other than the --samples and --plot files\n"},
    {{"--weights", "bayes"}, "netsize: --weights \"bayes\" is not accepted: expected simulated or exact\n"},
    {{"--samples", ""}, "netsize: --samples \"\" is not accepted: expected a file name\n"},
    {{"--samples", "out.svg", "--plot", "out.svg"},
     "netsize: --plot \"out.svg\" is not accepted: expected a file other than the --samples file\n"},
    {{"--bogus"},
     "netsize: The following argument was not expected: --bogus (netsize --help lists the accepted options)\n"},
    {{"320"}, "netsize: The following argument was not expected: 320 (netsize --help lists the accepted options)\n"},
    {{"a", "--seed", "1", "b", "c"},
     "netsize: The following arguments were not expected: a b c (netsize --help lists the accepted options)\n"},
    // Control characters are shown escaped, never sent to the terminal.
    {{"--seed", "1\x1b[2J\n"},
     "netsize: --seed \"1\\x1b[2J\\n\" is not accepted: expected a whole number from 0 to 576460752303423487\n"},
    {{"--plot", "a\"b\\c", "--samples", "a\"b\\c"},
     "netsize: --plot \"a\\\"b\\\\c\" is not accepted: expected a file other than the --samples file\n"},
    {{"--bogus\x07"},
     "netsize: The following argument was not expected: --bogus\\x07 (netsize --help lists the accepted options)\n"},
    // The default tolerance is not the user's: the count is refused.
    {{"--observed", "9223372036854775807,0,0,0"},
     "netsize: --observed \"9223372036854775807,0,0,0\" is not accepted: expected counts of at most "
     "9.2e18, so that a count plus the tolerance (3) stays a whole number below 2^63\n"},
    // Beyond 100,000 respondents the exact weights' work at wide tolerances grows without a bound.
    {{"--observed", "100000000000000000,0,0,0", "--weights", "exact"},
     "netsize: --observed \"100000000000000000,0,0,0\" is not accepted: expected counts that total at most 100000 "
     "with --weights exact, whose work and memory per candidate grow with the survey at wide tolerances "
     "(simulated weights take any size)\n"},
    // Which value an option needs, and typos with what they meant.
    {{"--candidates"},
     "netsize: --candidates needs a value N: candidate distributions drawn from the prior (100000 when not given)\n"},
    {{"calibrate", "--ranks"},
     "netsize: --ranks needs a value L: posterior draws each truth is ranked among (99 when not given)\n"},
    {{"--weigths", "exact"},
     "netsize: The following arguments were not expected: --weigths exact; did you mean --weights? (netsize --help "
     "lists the accepted options)\n"},
    {{"--observations=1,2,3,4", "--sumary"},
     "netsize: The following arguments were not expected: --observations=1,2,3,4 --sumary; did you mean --observed "
     "(for --observations=1,2,3,4) and --summary (for --sumary)? (netsize --help lists the accepted options)\n"},
    // The candidates as counted, in the singular for one.
    {{"--candidates", "1e0", "--surveys", "1e16"},
     "netsize: --surveys \"1e16\" is not accepted: expected at most 9007199254740992 with 1 candidate (candidates "
     "times surveys at most 2^53)\n"},
    {{"calibrat"},
     "netsize: The following argument was not expected: calibrat; did you mean calibrate? (netsize --help lists "
     "the accepted options)\n"},
    {{"calibrate", "--replicats", "5"},
     "netsize: The following arguments were not expected: --replicats 5; did you mean --replicates? (netsize "
     "--help lists the accepted options)\n"},
    {{"calibrate", "--summary"},
     "netsize: --summary is not accepted here: calibrate has no summary; its output is the calibration report (add "
     "--plot FILE to see it)\n"},
    {{"calibrate", "--data-prior", ""},
     "netsize: --data-prior \"\" is not accepted: expected uniform, dirichlet:A with A above 0, or lognormal\n"},
    {{"--candidates", "1", "--candidates", "2"},
     "netsize: --candidates: At Most 1 required but received 2 (netsize --help lists the accepted options)\n"},
    {{"--prior", "dirichlet:0"}, "netsize: --prior \"dirichlet:0\" is not accepted: " + kConcentrationExpected},
    {{"--prior", "dirichlet:"}, "netsize: --prior \"dirichlet:\" is not accepted: " + kConcentrationExpected},
    {{"--prior", "dirichlet:-0.5"}, "netsize: --prior \"dirichlet:-0.5\" is not accepted: " + kConcentrationExpected},
    {{"--prior", "dirichlet:1e-300"}, "netsize: --prior \"dirichlet:1e-300\" is not accepted: " + kConcentrationExpected},
    {{"--prior", "dirichlet:nan"}, "netsize: --prior \"dirichlet:nan\" is not accepted: " + kConcentrationExpected},
    {{"--prior", "Uniform"}, "netsize: --prior \"Uniform\" is not accepted: " + kPriorExpected},
    {{"--prior", "lognormal:1"}, "netsize: --prior \"lognormal:1\" is not accepted: " + kPriorExpected},
    {{"--prior", "dirichlet:10000.5"},
     "netsize: --prior \"dirichlet:10000.5\" is not accepted: expected dirichlet:A with A at most 10000\n"},
    {{"--summary=yes"},
     "netsize: summary was given a disallowed flag override (netsize --help lists the accepted options)\n"},
    // Tolerance ranges, samplers and target errors.
    {{"--weights", "exact", "--tolerance", "3..3"}, "netsize: --tolerance \"3..3\" is not accepted: " + kRangeExpected},
    {{"--weights", "exact", "--tolerance", "5..2"}, "netsize: --tolerance \"5..2\" is not accepted: " + kRangeExpected},
    {{"--weights", "exact", "--tolerance", "0..21"}, "netsize: --tolerance \"0..21\" is not accepted: " + kRangeExpected},
    {{"--weights", "exact", "--tolerance", "0..x"}, "netsize: --tolerance \"0..x\" is not accepted: " + kRangeExpected},
    {{"--weights", "exact", "--tolerance", "-1..2"}, "netsize: --tolerance \"-1..2\" is not accepted: " + kRangeExpected},
    {{"--weights", "exact", "--observed", "9223372036854775800,0,0,0", "--tolerance", "0..8"},
     "netsize: --tolerance \"0..8\" is not accepted: " + kRangeExpected},
    {{"--tolerance", "0..5"},
     "netsize: --tolerance \"0..5\" is not accepted: expected a single tolerance, or --weights exact for a range (the "
     "tolerances are compared on the exact weights of one set of candidates)\n"},
    {{"--weights", "exact", "--tolerance", "0..5", "--samples", "s.csv"},
     "netsize: --samples \"s.csv\" is not accepted: expected a single --tolerance, not a range, with --samples\n"},
    {{"--weights", "exact", "--tolerance", "0..5", "--target-error", "0.5"},
     "netsize: --target-error \"0.5\" is not accepted: expected a single --tolerance, not a range, with "
     "--target-error\n"},
    {{"--weights", "exact", "--tolerance", "0..5", "--sampler", "smc"},
     "netsize: --sampler \"smc\" is not accepted: expected a single --tolerance, not a range, with --sampler\n"},
    {{"--sampler", "smc"},
     "netsize: --sampler \"smc\" is not accepted: expected prior, or smc with --weights exact (its moves need the "
     "exact likelihood)\n"},
    {{"--sampler", "mcmc"}, "netsize: --sampler \"mcmc\" is not accepted: expected prior or smc\n"},
    {{"--target-error", "0"},
     "netsize: --target-error \"0\" is not accepted: expected a decimal number of percentage points above 0 and "
     "below 100\n"},
    {{"--target-error", "1e-3"},
     "netsize: --target-error \"1e-3\" is not accepted: expected a decimal number of percentage points above 0 and "
     "below 100\n"},
    {{"--max-candidates", "5"},
     "netsize: --max-candidates \"5\" is not accepted: expected a limit for --target-error, which is not given\n"},
    {{"--target-error", "0.1", "--max-candidates", "1000"},
     "netsize: --candidates \"100000\" is not accepted: expected at most --max-candidates (1000) with "
     "--target-error, whose first round it is\n"},
    {{"--target-error", "0.1", "--checkpoint", "ck"},
     "netsize: --checkpoint \"ck\" is not accepted: expected no --checkpoint with --target-error\n"},
};

// Uses EXPECT throughout, so one failing row does not hide the others, and labels each check with
// the expected message to show which row it was.
TEST(CommandLine, EveryRejectedValueGetsOneLineAndStatus64) {
  for (const RejectedCase& c : kRejectedCases) {
    const CommandLine cl = parseCommandLine(c.args);
    EXPECT_FALSE(cl.run) << c.message;
    EXPECT_EQ(cl.exit_status, kUsageExitStatus) << c.message;
    EXPECT_TRUE(cl.message_is_error) << c.message;
    // Equality of the whole text also rules out a second complaint: the first problem found is the
    // only one reported.
    EXPECT_EQ(cl.message, c.message);
  }
}

// Both ends of the range belong to it, so 2..5 gives four tolerances. The survey's own tolerance
// holds the first, and a single --tolerance leaves the list empty, which is how a plain run is
// told from a comparison.
TEST(CommandLine, AToleranceRangeListsEveryToleranceAndRunsAtItsFirst) {
  const CommandLine cl = parseCommandLine({"--weights", "exact", "--tolerance", "2..5"});
  ASSERT_TRUE(cl.run) << cl.message;
  EXPECT_EQ(cl.options.tolerance_sweep, (std::vector<std::int64_t>{2, 3, 4, 5}));
  EXPECT_EQ(cl.options.config.survey.tolerance, 2);
  EXPECT_TRUE(parseCommandLine({"--tolerance", "4"}).options.tolerance_sweep.empty());
}

// The accepted form is digits with at most one decimal point and at least one digit: ".5" and "5."
// pass, "." does not. Signs, exponents and spaces are refused even when the number itself would be
// in range.
TEST(CommandLine, CheckpointIntervalIsAPlainDecimalNumberOfSeconds) {
  // 86400.0000000000001 is accepted because neighbouring doubles near 86400 are about 1.5e-11
  // apart, so an excess of 1e-13 disappears in the conversion. 86400.001 stays above the limit and
  // is refused below.
  const std::pair<const char*, double> accepted[] = {
      {"5", 5}, {"0.1", 0.1}, {".5", 0.5}, {"5.", 5}, {"00.250", 0.25}, {"86400", 86400},
      // Rounds to the largest accepted value.
      {"86400.0000000000001", 86400}};
  for (const auto& [text, seconds] : accepted) {
    const CommandLine cl = parseCommandLine({"--checkpoint-interval", text});
    ASSERT_TRUE(cl.run) << text << ": " << cl.message;
    // Compared exactly, not within a margin: "0.1" must give the very double that the literal 0.1
    // gives.
    EXPECT_EQ(cl.options.checkpoint_interval_seconds, seconds) << text;
  }
  // What a general number parser would also take, and the edges of the range.
  for (const char* text : {"", ".", "+1", "-1", "1e3", "1E3", "0x10", "inf", "nan", " 1", "1 ", "1.5.2", "1,5",
                           "0", "0.0", "86400.001"}) {
    // Two kinds of refusal share this list. 1e3 is within the range but has the wrong form, while
    // 0.0 has the right form but is not above 0. The wording is not checked here; the row for "0"
    // in kRejectedCases does that.
    const CommandLine cl = parseCommandLine({"--checkpoint-interval", text});
    EXPECT_FALSE(cl.run) << text;
    EXPECT_EQ(cl.exit_status, kUsageExitStatus) << text;
  }
}

// Pins the estimate to the size of the stored entry, so a field added to IntProbsWeights fails
// here and has to be counted. The basic cost is 72 + 9 = 81 bytes. The first flag adds the
// summary's cost per candidate, the second adds 16 bytes, for 97.
TEST(MemoryBudget, WorstCaseCostOfACandidate) {
  // A 72-byte entry with its masses in place, and 9 bytes of run progress.
  EXPECT_EQ(sizeof(IntProbsWeights), 72u);
  EXPECT_EQ(worstCaseBytesPerCandidate(false), 81u);
  EXPECT_EQ(worstCaseBytesPerCandidate(true), 81u + summaryBytesPerPositiveCandidate());
  EXPECT_EQ(worstCaseBytesPerCandidate(false, true), 81u + 16u);
}

// One options object is changed step by step, so the order matters: the plot path set near the end
// still applies to the last check. An empty string means that the run fits.
TEST(MemoryBudget, RefusesTheFirstCandidateThatDoesNotFit) {
  ProgramOptions options;
  // Taken without the summary's cost, which is what the later check with a plot relies on.
  const std::uint64_t per = worstCaseBytesPerCandidate(false);
  options.config.candidates = 1000;
  // The limit itself fits: 1000 candidates need exactly the 81000 bytes available.
  EXPECT_EQ(checkRunFitsInMemory(options, 1000 * per), "");
  options.config.candidates = 1001;
  // 1001 candidates need 81081 bytes, or 79.2 KiB, against 81000 bytes, or 79.1 KiB. The message
  // also gives the largest number that would fit.
  EXPECT_EQ(checkRunFitsInMemory(options, 1000 * per),
            "netsize: --candidates \"1001\" is not accepted: the run may need 79.2 KiB of memory (" +
                std::to_string(per) +
                " bytes per candidate), more than the 79.1 KiB available; expected at most 1000\n");
  // Each size in its own unit: a GiB of need against MiB available.
  options.config.candidates = std::int64_t{1} << 24;
  // 2^24 candidates at 81 bytes are 1358954496 bytes, about 1.27 GiB and shown as 1.3. The 3 MiB
  // available are 3145728 bytes, and 3145728 / 81 is 38836.1, rounded down to 38836.
  EXPECT_EQ(checkRunFitsInMemory(options, std::uint64_t{3} << 20),
            "netsize: --candidates \"16777216\" is not accepted: the run may need 1.3 GiB of memory (81 bytes per "
            "candidate), more than the 3.0 MiB available; expected at most 38836\n");
  // Must agree with the number the message above tells the user to stay within.
  EXPECT_EQ(mostCandidatesInMemory(options, std::uint64_t{3} << 20), 38836);
  // The quantiles' sorted copies count when a summary or a plot is asked for.
  options.config.candidates = 1000;
  options.plot_path = "p.svg";
  // The same 1000 candidates fitted into the same memory above; only the plot's added cost per
  // candidate makes them too many.
  EXPECT_NE(checkRunFitsInMemory(options, 1000 * per), "");
  // The largest count cannot overflow the estimate.
  options.config.candidates = std::numeric_limits<std::int64_t>::max();
  // At 81 bytes or more each, 2^63 - 1 candidates need over 7e20 bytes, far beyond the 1.8e19 that
  // 64 bits can hold. A plain product would wrap around, so the refusal has to be reached without
  // relying on it.
  EXPECT_NE(checkRunFitsInMemory(options, usableMemoryBytes(1)), "");
}

}  // namespace
}  // namespace netsize
