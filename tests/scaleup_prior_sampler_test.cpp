// The prior sampler of a scale-up survey weighed in shares, as ranks of a
// shared run weigh it: every share's candidates land where one process puts
// them, so the posterior is the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "scaleup/scaleup_estimate.h"
#include "scaleup/scaleup_survey.h"

namespace netsize {
namespace {

ScaleUpModel smallSurveyModel() {
  ScaleUpRequest request;
  request.population = 100000;
  request.hidden = {"h"};
  const ScaleUpRead read = readScaleUpSurvey(request, "a,b,h\n2,6,0\n6,14,1\n1,3,0\n9,15,3\n4,NA,1\n12,37,4\n",
                                             "name,size\na,2000\nb,5000\n");
  EXPECT_EQ(read.error, "");
  return buildScaleUpModel(read.survey, logSpacedGrid(1, 2000, 24));
}

// A weigher that weighs `shares` contiguous shares of the candidates, the
// last share first, into a table that starts out holding garbage, as a
// rank's table holds what it has not weighed.
ScaleUpCandidateWeigher inShares(std::size_t shares, std::vector<std::size_t>* seen_begins = nullptr) {
  return [shares, seen_begins](std::size_t n, const ScaleUpRangeWeigher& weigh_range, std::vector<double>& log_l) {
    log_l.assign(n, 12345.0);
    for (std::size_t s = shares; s-- > 0;) {
      if (!weigh_range(n * s / shares, n * (s + 1) / shares, log_l)) return false;
      if (seen_begins != nullptr) seen_begins->push_back(n * s / shares);
    }
    return true;
  };
}

ScaleUpSampling priorSampling(std::int64_t candidates, unsigned threads) {
  ScaleUpSampling s;
  s.sampler = Sampler::prior;
  s.candidates = candidates;
  s.seed = 5;
  s.threads = threads;
  return s;
}

TEST(ScaleUpPriorSampler, SharesGiveTheBitsOfOneProcess) {
  const ScaleUpModel model = smallSurveyModel();
  struct Case {
    std::size_t shares;
    unsigned threads;
    std::int64_t candidates;
  };
  // Shares smaller than the 256-candidate stretches, uneven ones, and more
  // shares than candidates (some empty).
  for (const Case c : {Case{1, 3, 1000}, Case{3, 1, 1000}, Case{7, 3, 1000}, Case{9, 2, 1000}, Case{12, 1, 5}}) {
    SCOPED_TRACE(testing::Message() << c.shares << " shares, " << c.threads << " threads, " << c.candidates);
    const ScaleUpPosterior want = sampleScaleUp(model, priorSampling(c.candidates, 1), nullptr);
    ASSERT_EQ(want.weights.size(), static_cast<std::size_t>(c.candidates));
    ScaleUpSampling shared = priorSampling(c.candidates, c.threads);
    shared.candidate_weigher = inShares(c.shares);
    const ScaleUpPosterior got = sampleScaleUp(model, shared, nullptr);
    ASSERT_TRUE(got.complete);
    EXPECT_EQ(got.points, want.points);
    EXPECT_EQ(got.weights, want.weights);
    EXPECT_EQ(got.batch_ends, want.batch_ends);
    EXPECT_EQ(got.log_evidence, want.log_evidence);
    EXPECT_EQ(got.effective_sample_size, want.effective_sample_size);
    EXPECT_EQ(got.likelihood_evaluations, want.likelihood_evaluations);
  }
}

TEST(ScaleUpPriorSampler, ACancelledShareLeavesNoPosterior) {
  const ScaleUpModel model = smallSurveyModel();
  ScaleUpSampling s = priorSampling(600, 2);
  // Another rank was stopped: the weigher says so, whatever this one weighed.
  s.candidate_weigher = [](std::size_t n, const ScaleUpRangeWeigher& weigh_range, std::vector<double>& log_l) {
    log_l.assign(n, 0);
    weigh_range(0, n / 2, log_l);
    return false;
  };
  const ScaleUpPosterior post = sampleScaleUp(model, s, nullptr);
  EXPECT_FALSE(post.complete);
  EXPECT_TRUE(post.weights.empty());
  // Stopped on this process: its range weighs nothing more and says so.
  const std::atomic<bool> cancel{true};
  std::vector<std::size_t> begins;
  s.candidate_weigher = inShares(2, &begins);
  EXPECT_FALSE(sampleScaleUp(model, s, &cancel).complete);
  EXPECT_TRUE(begins.empty());
}

}  // namespace
}  // namespace netsize
