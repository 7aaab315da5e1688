#include "cli/scaleup_program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "system/atomic_file.h"
#include "options/cli_options.h"
#include "input/input_file.h"
#include "system/interrupt.h"
#include "cli/program.h"
#include "system/refusal.h"
#include "input/responses_file.h"
#include "options/scaleup_options.h"
#include "scaleup/scaleup_calibrate.h"
#include "scaleup/scaleup_report.h"

namespace netsize {
namespace {

constexpr const char* kScaleUpOnly[] = {"--known-populations", "--population", "--hidden", "--top-code",
                                        "--holdout", "--respondents", "--id-column", "--answer-ranges"};

using Refused = ScaleUpRefusal;

struct Interrupted {};

std::string readFileOrRefuse(const char* option, const std::string& path) {
  const InputText in = readInputFile(path, kLargestInputBytes, &interruptRequested());
  if (in.failure == InputFailure::interrupted) throw Interrupted{};
  if (in.failure != InputFailure::none) {
    throw Refused{inputFailureStatus(in), refusalLine(option, path, "expected a file that can be read (" + in.reason + ")")};
  }
  return withLineFeeds(in.text);
}

int interrupted() {
  std::fprintf(stderr, "netsize: stopped by signal %d (%s); nothing was written\n", interruptSignal(),
               strsignal(interruptSignal()));
  return interruptExitStatus();
}

int noResult() {
  std::fputs(kScaleUpNoResult, stderr);
  return kDataErrorExitStatus;
}

int run(const ScaleUpOptions& o) {
  const std::string answers = readFileOrRefuse("--responses", o.request.responses_path);
  const std::string groups = readFileOrRefuse("--known-populations", o.request.groups_path);
  const ScaleUpRead read = readScaleUpSurvey(o.request, answers, groups);
  if (!read.error.empty()) throw Refused{kDataErrorExitStatus, read.error};
  const ScaleUpSurvey& survey = read.survey;
  const ScaleUpModel model = buildScaleUpModel(survey, o.grid);
  if (std::string why = scaleUpRunRefusal(o, survey, model); !why.empty()) {
    throw Refused{kDataErrorExitStatus, std::move(why)};
  }
  PendingFile respondents_file;
  if (!o.respondents_path.empty()) {
    std::string error;
    respondents_file = reserveOutputFile(o.respondents_path, error);
    if (respondents_file.stream == nullptr) {
      throw Refused{kOutputErrorExitStatus, refusalLine("--respondents", o.respondents_path, expectedCreatable(error))};
    }
  }
  const auto stop = [&](int status) {
    if (respondents_file.stream != nullptr) discardOutputFile(respondents_file);
    return status;
  };
  ScaleUpReport report;
  report.responses_path = o.request.responses_path;
  report.groups_path = o.request.groups_path;
  report.survey = &survey;
  report.model = &model;
  report.sampling = o.sampling;
  report.posterior = sampleScaleUp(model, o.sampling, &interruptRequested());
  if (!report.posterior.complete || interruptRequested().load()) return stop(interrupted());
  if (report.posterior.weights.empty()) return stop(noResult());
  addScaleUpFigures(report, o.summary);
  if (o.holdout) {
    const std::vector<HoldoutRow> classic = classicHoldout(survey);
    for (std::size_t k = 0; k < survey.known.size(); ++k) {
      const ScaleUpSurvey held = holdOut(survey, k);
      const ScaleUpModel held_model = buildScaleUpModel(held, o.grid);
      const ScaleUpPosterior post = sampleScaleUp(held_model, o.sampling, &interruptRequested());
      if (!post.complete || interruptRequested().load()) return stop(interrupted());
      report.holdout.push_back(holdoutRow(classic[k], held_model, o.sampling.prior, post));
    }
  }
  if (respondents_file.stream != nullptr) {
    const std::string csv = formatRespondentsCsv(survey, respondentDegrees(model, o.sampling.prior, report.posterior),
                                             report.respondent_degrees);
    std::string error;
    if (std::fputs(csv.c_str(), respondents_file.stream) < 0 || !commitOutputFile(respondents_file, error)) {
      if (respondents_file.stream != nullptr) discardOutputFile(respondents_file);
      std::fprintf(stderr, "netsize: --respondents \"%s\" could not be written (%s); nothing was written\n",
                   printableText(o.respondents_path).c_str(), error.empty() ? std::strerror(errno) : error.c_str());
      return kOutputErrorExitStatus;
    }
  }
  const std::string out = renderScaleUpReport(report, o.format);
  // Said on standard error whatever the format, where a reader of CSV or
  // JSON sees it too.
  std::fputs(scaleUpSampleSizeWarning(report.posterior).c_str(), stderr);
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "netsize: cannot write standard output: %s\n", std::strerror(errno));
    return kOutputErrorExitStatus;
  }
  return 0;
}

// netsize calibrate --replicates R and a run's options.
int calibrate(std::vector<std::string> args) {
  args.erase(args.begin());
  const std::int64_t replicates = takeScaleUpReplicates(args);
  const ScaleUpOptions o = parseScaleUpOptions(args);
  if (std::string why = scaleUpCalibrationRefusal(o); !why.empty()) throw Refused{kUsageExitStatus, std::move(why)};
  const ScaleUpRead read = readScaleUpSurvey(o.request, readFileOrRefuse("--responses", o.request.responses_path),
                                             readFileOrRefuse("--known-populations", o.request.groups_path));
  if (!read.error.empty()) throw Refused{kDataErrorExitStatus, read.error};
  const ScaleUpCalibration c = calibrateScaleUp(read.survey, o.grid, o.sampling, replicates, &interruptRequested());
  if (!c.complete || interruptRequested().load()) return interrupted();
  const std::string out = formatScaleUpCalibration(c, o.sampling, o.request.responses_path);
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "netsize: cannot write standard output: %s\n", std::strerror(errno));
    return kOutputErrorExitStatus;
  }
  return 0;
}

}  // namespace

bool isScaleUpRun(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    for (const char* option : kScaleUpOnly) {
      const std::size_t n = std::strlen(option);
      if (a.compare(0, n, option) == 0 && (a.size() == n || a[n] == '=')) return true;
    }
  }
  return false;
}

int runScaleUpProgram(const std::vector<std::string>& args) {
  try {
    if (!args.empty() && args.front() == "calibrate") return calibrate(args);
    return run(parseScaleUpOptions(args));
  } catch (const Refused& r) {
    std::fputs(r.message.c_str(), stderr);
    return r.status;
  } catch (const Interrupted&) {
    return interrupted();
  }
}

}  // namespace netsize
