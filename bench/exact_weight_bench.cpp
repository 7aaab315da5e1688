// The exact weight per candidate, in its current form (extended-double sums
// whose first terms follow by ratios) beside its former double-precision
// form (each sum's first term from Loader's form and an exponential), timed
// in alternating rounds in one process on the same prior candidates.
//
//   taskset -c 14 build/release/bench/netsize_exact_weight_bench [candidates] [tolerance] [rounds]
//
// Defaults: 20,000 candidates of the built-in prior, the built-in survey at
// tolerance 3, 7 rounds. Prints each round's microseconds of this thread's
// processor time per candidate (the time it waited for a shared core left
// out),
// the median ratio former / current, the largest relative difference
// between the two forms' weights, the processor, and the share of the
// machine's busy time the host took (steal) while it ran.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "exact_weight_linear.h"
#include "model/exact_weight.h"
#include "model/prior.h"

namespace {

using netsize::Distribution;
using netsize::Survey;

struct Ticks {
  unsigned long long busy = 0, steal = 0;
};

Ticks machineTicks() {
  std::ifstream stat("/proc/stat");
  std::string label;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  stat >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  return Ticks{user + nice + system + irq + softirq + steal, steal};
}

std::string processorName() {
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
  }
  return "unknown processor";
}

// This thread's processor time in microseconds: on a loaded machine the
// time the thread waits for its core is not the code's.
double threadMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Microseconds of processor time per candidate of weighing every candidate
// once; the sum of the weights goes to sink so that nothing is left out.
template <class Weigh>
double microsecondsPerCandidate(const std::vector<Distribution>& candidates, const Survey& survey, const Weigh& weigh,
                                double& sink) {
  const double start = threadMicroseconds();
  double sum = 0;
  for (const Distribution& d : candidates) {
    sum += weigh(netsize::categoryProbabilities(d, survey.match_chance, survey.categories), survey);
  }
  const double stop = threadMicroseconds();
  sink += sum;
  return (stop - start) / static_cast<double>(candidates.size());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long long n_candidates = argc > 1 ? std::atoll(argv[1]) : 20'000;
  const long long tolerance = argc > 2 ? std::atoll(argv[2]) : 3;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  if (n_candidates < 1 || tolerance < 0 || rounds < 1) {
    std::fprintf(stderr, "usage: netsize_exact_weight_bench [candidates >= 1] [tolerance >= 0] [rounds >= 1]\n");
    return 64;
  }
  Survey survey = netsize::kBuiltInSurvey;
  survey.tolerance = tolerance;
  netsize::RandomSource r = netsize::seededRandomSource(11, 12);
  std::vector<Distribution> candidates;
  for (long long i = 0; i < n_candidates; ++i) candidates.push_back(netsize::generatePeopleKnownDistribution(r));

  double largest_difference = 0;
  for (const Distribution& d : candidates) {
    const auto q = netsize::categoryProbabilities(d, survey.match_chance, survey.categories);
    const double former = netsize::linear_form::acceptanceProbability(q, survey);
    const double current = netsize::acceptanceProbability(q, survey);
    if (former > 0) largest_difference = std::max(largest_difference, std::fabs(current - former) / former);
  }

  std::printf("exact weight per candidate: %lld prior candidates, built-in survey at tolerance %lld\n", n_candidates,
              tolerance);
  std::printf("processor: %s\n", processorName().c_str());
  const Ticks before = machineTicks();
  double sink = 0;
  std::vector<double> former_times, current_times, ratios;
  for (int round = 0; round < rounds; ++round) {
    // Alternating which form goes first evens out a drift of the machine.
    double former = 0, current = 0;
    if (round % 2 == 0) {
      former = microsecondsPerCandidate(candidates, survey, netsize::linear_form::acceptanceProbability, sink);
      current = microsecondsPerCandidate(candidates, survey, netsize::acceptanceProbability, sink);
    } else {
      current = microsecondsPerCandidate(candidates, survey, netsize::acceptanceProbability, sink);
      former = microsecondsPerCandidate(candidates, survey, netsize::linear_form::acceptanceProbability, sink);
    }
    former_times.push_back(former);
    current_times.push_back(current);
    ratios.push_back(former / current);
    std::printf("round %d: former %.3f us, current %.3f us, ratio %.3f\n", round + 1, former, current, former / current);
  }
  const Ticks after = machineTicks();
  const double busy = static_cast<double>(after.busy - before.busy);
  std::printf("median: former %.3f us, current %.3f us per candidate; former / current %.3f\n", median(former_times),
              median(current_times), median(ratios));
  std::printf("largest relative difference between the forms' weights: %.3g\n", largest_difference);
  std::printf("host steal while timing: %.1f%% of the machine's busy time (%llu of %llu ticks)\n",
              busy > 0 ? 100 * static_cast<double>(after.steal - before.steal) / busy : 0.0, after.steal - before.steal,
              after.busy - before.busy);
  std::printf("(checksum %.6g)\n", sink);
  return 0;
}
