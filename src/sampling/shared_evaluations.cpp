#include "sampling/shared_evaluations.h"

#include <algorithm>

#include "sampling/smc_particles.h"

namespace netsize::smc {
namespace {

// Points per block: enough that taking a block costs little beside
// weighing it, few enough that idle threads find blocks to take.
constexpr std::size_t kPointsPerBlock = 4;

}  // namespace

bool SharedEvaluations::take(Job*& job, std::size_t& block) {
  for (Job* j : jobs_) {
    if (j->next < j->blocks) {
      job = j;
      block = j->next++;
      return true;
    }
  }
  return false;
}

void SharedEvaluations::weighBlock(Job& job, std::size_t block, std::vector<double>& u) {
  const std::size_t n = job.out.size();
  u.resize(job.d);
  try {
    for (std::size_t i = n * block / job.blocks; i < n * (block + 1) / job.blocks; ++i) {
      job.out[i] = logLikelihoodAt(*job.target, job.x.subspan(i * job.d, job.d), u);
    }
  } catch (...) {
    const std::lock_guard guard(lock_);
    if (!job.failure) job.failure = std::current_exception();
  }
}

void SharedEvaluations::weigh(const SmcTarget& target, std::span<const double> x, std::size_t d,
                              std::span<double> out) {
  std::vector<double> u(d);
  if (helpers_.load(std::memory_order_relaxed) == 0) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = logLikelihoodAt(target, x.subspan(i * d, d), u);
    return;
  }
  Job job{&target, x, d, out, std::max<std::size_t>(1, (out.size() + kPointsPerBlock - 1) / kPointsPerBlock), 0, 0, {}};
  std::unique_lock guard(lock_);
  jobs_.push_back(&job);
  changed_.notify_all();
  // This thread weighs its own blocks while any are left; helpers may be
  // weighing others, and every block is done before the job leaves.
  while (job.next < job.blocks) {
    const std::size_t block = job.next++;
    guard.unlock();
    weighBlock(job, block, u);
    guard.lock();
    ++job.done;
  }
  changed_.wait(guard, [&] { return job.done == job.blocks; });
  jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
  if (job.failure) std::rethrow_exception(job.failure);
}

void SharedEvaluations::help() {
  helpers_.fetch_add(1, std::memory_order_relaxed);
  std::vector<double> u;
  std::unique_lock guard(lock_);
  while (true) {
    Job* job = nullptr;
    std::size_t block = 0;
    changed_.wait(guard, [&] { return finished_ || take(job, block); });
    if (job == nullptr) return;
    guard.unlock();
    weighBlock(*job, block, u);
    guard.lock();
    if (++job->done == job->blocks) changed_.notify_all();
  }
}

void SharedEvaluations::finish() {
  const std::lock_guard guard(lock_);
  finished_ = true;
  changed_.notify_all();
}

}  // namespace netsize::smc
