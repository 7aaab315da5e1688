// Likelihood evaluations that the threads of one SMC run share: an island
// posts its sweep's points, weighs them block by block, and threads whose
// islands are all taken weigh blocks of any island's posted points
// meanwhile, so that a run of 20 islands on 15 threads does not wait for a
// second wave of five islands on five threads.
//
//   netsize::smc::SharedEvaluations shared;
//   // on an island's thread:   shared.weigh(target, points, d, out);
//   // on a thread with none:   shared.help();   // until finish()
//
// Each value is its point's alone and goes to its own place, so the results
// do not depend on which thread weighed what.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <span>
#include <vector>

#include "sampling/smc_sampler.h"

namespace netsize::smc {

class SharedEvaluations {
 public:
  // out[i] = the target's log-likelihood at logit point i of x (d
  // coordinates each), weighed here and by helping threads (here alone
  // while no thread helps); returns once every value is in place. A
  // failure of any block is rethrown here.
  void weigh(const SmcTarget& target, std::span<const double> x, std::size_t d, std::span<double> out);
  // Weighs blocks of the points posted by weigh until finish() is called.
  void help();
  void finish();

 private:
  struct Job {
    const SmcTarget* target;
    std::span<const double> x;
    std::size_t d;
    std::span<double> out;
    std::size_t blocks;
    std::size_t next = 0;  // the next block not taken
    std::size_t done = 0;  // blocks weighed
    std::exception_ptr failure;
  };
  // Takes the next block of a job with blocks left, or returns false.
  bool take(Job*& job, std::size_t& block);
  void weighBlock(Job& job, std::size_t block, std::vector<double>& u);

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Job*> jobs_;
  bool finished_ = false;
  std::atomic<int> helpers_{0};  // while none, weigh takes no lock
};

}  // namespace netsize::smc
