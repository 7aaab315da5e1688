#include "sampling/sampling_run.h"

#include <memory>

#include "sampling/sampling_rounds.h"

namespace netsize {

RunKind runKindOf(const ProgramOptions& options) {
  if (options.calibration) return RunKind::calibration;
  if (!options.tolerance_sweep.empty()) return RunKind::tolerance_range;
  if (options.sampler == Sampler::smc) return RunKind::smc;
  if (options.target_error) return RunKind::target_error;
  return RunKind::prior_sampler;
}

TableWeigher weigherOnThisProcess(const std::atomic<bool>* smc_cancel) {
  return TableWeigher{
      "this process", true,
      [](const EstimationConfig& config, ResultTable& table, RunProgress& progress, const RunControl& control) {
        return weighEntries(config, progress, table, control);
      },
      [smc_cancel](const EstimationConfig& config, const SmcSettings& settings, int first, int count,
                   std::vector<SmcIsland>& islands, ResultTable& table,
                   const std::function<void(std::int64_t)>& on_progress) {
        return runSmcIslands(config, settings, first, count, islands, table, on_progress, smc_cancel);
      }};
}

namespace {

bool cancelled(const SamplingHooks& hooks) { return hooks.cancel != nullptr && hooks.cancel->load(); }

void tell(const SamplingHooks& hooks, const std::string& line) {
  if (hooks.on_message && !line.empty()) hooks.on_message(line);
}

void start(const SamplingHooks& hooks, const WorkStretch& stretch) {
  if (hooks.on_start) hooks.on_start(stretch);
}

void finish(const SamplingHooks& hooks) {
  if (hooks.on_finish) hooks.on_finish();
}

// The candidates whose weighing is already done, as the run's progress
// counts them: whole candidates' worth of finished surveys.
std::int64_t candidatesAlreadyDone(const EstimationConfig& config, const RunProgress& progress) {
  std::int64_t surveys = 0;
  forEachCompletedTask(progress, [&](const CompletedTask& task) {
    surveys += surveysInPiece(config, progress.pieces, task.task % progress.pieces);
  });
  return surveys / config.n_surveys;
}

// Weighs config's candidates into table, continuing progress, with the
// progress counted from done_before; false when cancelled.
bool weighTable(const EstimationConfig& config, const TableWeigher& weigher, const SamplingHooks& hooks,
                RunProgress& progress, ResultTable& table, std::int64_t done_before) {
  table.assign(static_cast<std::size_t>(config.candidates), IntProbsWeights{});
  RunControl control;
  control.cancel = hooks.cancel;
  control.on_progress = [&](std::int64_t done) {
    if (hooks.on_progress) hooks.on_progress(done_before + done);
  };
  if (hooks.add_to_control) hooks.add_to_control(control);
  const bool complete = weigher.weigh(config, table, progress, control);
  return complete && !cancelled(hooks);
}

// A table of config's candidates weighed afresh.
bool weighFreshTable(const EstimationConfig& config, const TableWeigher& weigher, const SamplingHooks& hooks,
                     ResultTable& table, std::int64_t done_before) {
  RunProgress progress = startRunProgress(config, 0, weigher.supports_checkpoints ? config.candidates : 0);
  return weighTable(config, weigher, hooks, progress, table, done_before);
}

// The prior sampler's one table, continuing a checkpoint's tasks when the
// hooks bring them.
void samplePrior(const TableWeigher& weigher, const SamplingHooks& hooks, SamplingOutcome& out) {
  const EstimationConfig& config = out.ran.config;
  RunProgress fresh;
  if (hooks.resumed == nullptr) {
    fresh = startRunProgress(config, 0, weigher.supports_checkpoints ? config.candidates : 0);
  }
  RunProgress& progress = hooks.resumed != nullptr ? *hooks.resumed : fresh;
  start(hooks, WorkStretch{config.candidates, candidatesAlreadyDone(config, progress), "candidates", true});
  out.complete = weighTable(config, weigher, hooks, progress, out.table, 0);
  finish(hooks);
  if (out.complete && hooks.reports) out.log_weight_scale = exactWeightScale(config, out.table);
}

// Rounds of candidates from the prior, each a whole run of its own size (so
// a run with --candidates set to the last round's gives the same bytes),
// until every bin's Monte Carlo error is at most the target or the limit
// on candidates, or memory, stops it. The reporting process decides, and
// every process follows.
void sampleToTarget(const TableWeigher& weigher, const SamplingHooks& hooks, SamplingOutcome& out) {
  EstimationConfig& config = out.ran.config;
  bool first = true;
  while (true) {
    start(hooks, WorkStretch{config.candidates, 0, "candidates", first});
    first = false;
    out.complete = weighFreshTable(config, weigher, hooks, out.table, 0);
    finish(hooks);
    if (!out.complete) return;
    std::int64_t next = 0;
    if (hooks.reports) {
      out.log_weight_scale = exactWeightScale(config, out.table);
      const NextRound round = nextRoundCandidates(out.ran, out.table);
      tell(hooks, round.message);
      out.target_missed = round.target_missed;
      next = round.next;
    }
    next = weigher.from_rank_zero(next);
    if (next == 0) return;
    config.candidates = next;
  }
}

// Sequential Monte Carlo: islands of particles from the prior to the
// posterior; with a target error, more islands until the spread between
// them says every bin's mean is close enough, or the limit stops them.
void sampleIslands(const TableWeigher& weigher, const SamplingHooks& hooks, SamplingOutcome& out) {
  const EstimationConfig config = out.ran.config;
  SmcSettings settings = smcSettingsForParticles(config.candidates);
  // One plan for every round's islands, made on every process alike.
  settings.plan = std::make_shared<const SmcPlan>(planSmcIslands(smcTargetOf(config), config.seed, settings, hooks.cancel));
  std::vector<SmcIsland> islands;
  int run = 0;  // the islands run so far
  int planned = settings.islands;
  start(hooks, WorkStretch{static_cast<std::int64_t>(planned) * settings.particles, 0, "particles", true});
  while (true) {
    const std::int64_t done_before = static_cast<std::int64_t>(run) * settings.particles;
    out.complete = weigher.run_smc_islands(config, settings, run, planned - run, islands, out.table,
                                           [&](std::int64_t done) {
                                             if (hooks.on_progress) hooks.on_progress(done_before + done);
                                           });
    if (!out.complete) {
      finish(hooks);
      return;
    }
    run = planned;
    if (hooks.reports) weighIslandsByEvidence(out.table, islands, settings.particles);
    if (!out.ran.target_error) break;
    std::int64_t next = 0;
    if (hooks.reports) {
      const NextRound round = nextSmcIslands(out.ran, out.table, islands, settings, planned);
      out.target_missed = round.target_missed;
      tell(hooks, round.message);
      next = round.next;
    }
    next = weigher.from_rank_zero(next);
    if (next == 0) break;
    planned = static_cast<int>(next);
    if (hooks.on_total) hooks.on_total(static_cast<std::int64_t>(planned) * settings.particles);
  }
  finish(hooks);
  if (!hooks.reports) return;
  out.ran.config.candidates = static_cast<std::int64_t>(out.table.size());
  out.smc = smcOutcomeOf(islands, settings.particles);
  // A few islands carrying the evidence matter to a run without a target;
  // with one, the rounds have said so already.
  if (!out.ran.target_error && hasPositiveWeight(out.table)) {
    if (const std::string uneven = unevenIslandsMessage(islands, settings.particles); !uneven.empty()) {
      tell(hooks, "netsize: warning: " + uneven + "\n");
    }
  }
}

// A tolerance range: the same candidates (the same seed) weighed at every
// tolerance, each table summarised before the next is weighed.
void sampleTolerances(const TableWeigher& weigher, const SamplingHooks& hooks, SamplingOutcome& out) {
  const EstimationConfig& config = out.ran.config;
  const auto sweep_size = static_cast<std::int64_t>(out.ran.tolerance_sweep.size());
  start(hooks, WorkStretch{config.candidates * sweep_size, 0, "candidates", true});
  std::int64_t weighed = 0;
  for (const std::int64_t tolerance : out.ran.tolerance_sweep) {
    EstimationConfig at_tolerance = config;
    at_tolerance.survey.tolerance = tolerance;
    out.complete = weighFreshTable(at_tolerance, weigher, hooks, out.table, config.candidates * weighed++);
    if (!out.complete) break;
    if (!hooks.reports) continue;
    const double scale = exactWeightScale(at_tolerance, out.table);
    out.has_result = out.has_result || hasPositiveWeight(out.table);
    out.columns.push_back(summarizeAtTolerance(at_tolerance, out.table, scale));
  }
  finish(hooks);
}

}  // namespace

SamplingOutcome runSampling(const ProgramOptions& options, const TableWeigher& weigher, const SamplingHooks& hooks) {
  SamplingOutcome out;
  out.kind = runKindOf(options);
  out.ran = options;
  switch (out.kind) {
    case RunKind::prior_sampler: samplePrior(weigher, hooks, out); break;
    case RunKind::target_error: sampleToTarget(weigher, hooks, out); break;
    case RunKind::smc: sampleIslands(weigher, hooks, out); break;
    case RunKind::tolerance_range: sampleTolerances(weigher, hooks, out); break;
    case RunKind::calibration: break;  // runCalibration's
  }
  if (out.kind != RunKind::tolerance_range && out.complete && hooks.reports) out.has_result = hasPositiveWeight(out.table);
  return out;
}

}  // namespace netsize
