// The options' declarations: each option's name, value text, description
// and help group, bound to the text it is given as. The values are checked
// after the parse (cli_options.cpp), so every message has the same form.
//
// The order of the declarations is the order of --help within each group,
// of the man page and of the completions.
#pragma once

#include <string>

#include "engine/run_settings.h"
#include "options/scaleup_options.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace netsize {

// Every run option's value as given, or its default.
struct OptionTexts {
  std::string observed = "69,46,19,14";
  std::string tolerance = "3";
  std::string candidates = std::to_string(kCandidates);
  std::string surveys = std::to_string(kSurveysPerCandidate);
  std::string seed = "0";
  std::string threads;
  std::string format = "markdown";
  std::string weights = "simulated";
  std::string engine = "fast";
  bool summary = false;
  std::string samples_path;
  std::string plot_path;
  std::string checkpoint_path;
  std::string checkpoint_interval = "5";
  std::string responses_path;
  std::string responses_column;
  std::string separator_text;
  bool no_header = false;
  // A scale-up survey's options, declared for help; their run reads them
  // with its own parser.
  ScaleUpOptionValues scale_up;
  std::string match_probability = "1/365";
  std::string categories_text = std::to_string(kNumCategories);
  std::string bins_text = "16,32,64,128,256,512,1024,2048";
  std::string prior_text = "uniform";
  std::string sampler_text = "prior";
  std::string target_error_text;
  std::string max_candidates_text = std::to_string(kDefaultMaxCandidates);
};

// The flags whose last one given wins, which the checks read in the order
// given.
struct ProgressFlags {
  const CLI::Option* on = nullptr;
  const CLI::Option* off = nullptr;
};

// Declares every run option of app (not the calibrate command's), with
// --help and --version, bound to t.
ProgressFlags declareRunOptions(CLI::App& app, OptionTexts& t);

}  // namespace netsize
