// Times one kernel path of an earlier revision against the same path of
// this build, alternated in short slices on the calling thread, and prints
// the median of the slices' time ratios (new / old) with their quartiles.
// A ratio from slices taken side by side holds up where the host's clock or
// load drifts between separate runs. Built and run by paired_kernels.sh,
// which compiles the earlier revision's kernels with their entry points
// renamed old_*.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "../src/engine/kernel_input.h"
#include "sampling/estimation.h"
#include "engine/fast_engine.h"
#include "model/survey_model.h"

namespace netsize::engine {
std::int64_t old_countAcceptedSurveysPortable(const KernelInput& in);
#if defined(__x86_64__)
std::int64_t old_countAcceptedSurveysAvx2(const KernelInput& in);
std::int64_t old_countAcceptedSurveysAvx512(const KernelInput& in);
std::int64_t old_countAcceptedSurveysAvx512Vbmi(const KernelInput& in);
#endif
}  // namespace netsize::engine

namespace {

using namespace netsize;
using Kernel = std::int64_t (*)(const engine::KernelInput&);

// The earlier revision's kernel of each path; this build's comes from its
// table of kernel paths.
struct OldKernel {
  std::string_view name;
  Kernel kernel;
};

constexpr OldKernel kOldKernels[] = {
    {"portable", engine::old_countAcceptedSurveysPortable},
#if defined(__x86_64__)
    {"avx2", engine::old_countAcceptedSurveysAvx2},
    {"avx512", engine::old_countAcceptedSurveysAvx512},
    {"avx512vbmi", engine::old_countAcceptedSurveysAvx512Vbmi},
#endif
};

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH [SLICES]\n", argv[0]);
    return 2;
  }
  const std::string_view path = argv[1];
  const int slices = argc > 2 ? std::atoi(argv[2]) : 200;
  Kernel old_kernel = nullptr;
  for (const OldKernel& k : kOldKernels) {
    if (k.name == path) old_kernel = k.kernel;
  }
  const KernelPath* entry = nullptr;
  for (const KernelPath& k : kernelPaths()) {
    if (k.name == path) entry = &k;
  }
  if (old_kernel == nullptr || entry == nullptr || slices < 2) {
    std::fprintf(stderr, "no such path, or fewer than two slices\n");
    return 2;
  }
  if (!entry->available()) {
    std::fprintf(stderr, "this processor cannot run %s\n", argv[1]);
    return 2;
  }
  const Kernel new_kernel = entry->count_accepted;

  // The kernel benchmark's work: eight prior candidates of 2000 surveys of
  // the built-in survey; and, as a check that both kernels count alike,
  // the same candidates at tolerance 20, whose looser bounds accept many
  // surveys.
  constexpr std::int64_t kSurveys = 2000;
  std::vector<engine::KernelInput> timed, checked;
  RandomSource r = workerRandomSource(3, 0);
  Survey loose = kBuiltInSurvey;
  loose.tolerance = 20;
  for (int i = 0; i < 8; ++i) {
    const Distribution d = generatePeopleKnownDistribution(r);
    timed.push_back(kernelInputOf(d, kBuiltInSurvey, kSurveys, r));
    checked.push_back(kernelInputOf(d, loose, kSurveys, r));
    jumpAhead(r, 2 * static_cast<u128>(personsPerSurvey(kBuiltInSurvey)) * kSurveys);
  }
  for (const engine::KernelInput& in : checked) {
    if (old_kernel(in) != new_kernel(in)) {
      std::fprintf(stderr, "the two kernels disagree on accepted surveys\n");
      return 1;
    }
  }

  auto seconds = [&](Kernel kernel) {
    const auto start = std::chrono::steady_clock::now();
    std::int64_t accepted = 0;
    for (const engine::KernelInput& in : timed) accepted += kernel(in);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (accepted < 0) std::abort();  // keeps the calls
    return took.count();
  };
  std::vector<double> ratios, old_times, new_times;
  for (int i = 0; i < slices; ++i) {
    // Each kernel goes first in every other slice.
    double t_old = 0, t_new = 0;
    if (i % 2 == 0) {
      t_old = seconds(old_kernel);
      t_new = seconds(new_kernel);
    } else {
      t_new = seconds(new_kernel);
      t_old = seconds(old_kernel);
    }
    ratios.push_back(t_new / t_old);
    old_times.push_back(t_old);
    new_times.push_back(t_new);
  }
  std::printf("%s: new/old %.4f (quartiles %.4f to %.4f) over %d slices; medians %.3f ms old, %.3f ms new\n", argv[1],
              quantile(ratios, 0.5), quantile(ratios, 0.25), quantile(ratios, 0.75), slices,
              quantile(old_times, 0.5) * 1e3, quantile(new_times, 0.5) * 1e3);
  return 0;
}
