#include "system/thread_pool.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace netsize {
namespace {

thread_local ThreadPool* this_threads_pool = nullptr;
thread_local int this_threads_priority = 0;

constexpr int kNoOpenJob = std::numeric_limits<int>::min();

}  // namespace

ThreadPool* ThreadPool::current() { return this_threads_pool; }

bool detail::runOnCurrentPool(const std::function<bool(bool)>& work, std::size_t helpers) {
  ThreadPool* pool = ThreadPool::current();
  if (pool == nullptr) return false;
  pool->runShared(work, helpers);
  return true;
}

bool detail::helperShouldLeave() {
  const ThreadPool* pool = ThreadPool::current();
  return pool != nullptr && pool->leaveForHigherPriority();
}

ThreadPool::Priority::Priority(int priority) : previous_(this_threads_priority) { this_threads_priority = priority; }

ThreadPool::Priority::~Priority() { this_threads_priority = previous_; }

ThreadPool::ThreadPool(unsigned threads) : open_priority_(kNoOpenJob), previous_(this_threads_pool) {
  const unsigned own = std::max(threads, 1u) - 1;
  workers_.threads.reserve(own);
  for (unsigned i = 0; i < own; ++i) {
    try {
      workers_.threads.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  this_threads_pool = this;
}

ThreadPool::~ThreadPool() {
  {
    const std::lock_guard guard(lock_);
    closing_ = true;
  }
  job_posted_.notify_all();
  workers_.joinAll();
  this_threads_pool = previous_;
}

bool ThreadPool::leaveForHigherPriority() const {
  return open_priority_.load(std::memory_order_relaxed) > this_threads_priority;
}

void ThreadPool::noteOpenPriority() {
  int highest = kNoOpenJob;
  for (const Job* job : jobs_) highest = std::max(highest, job->priority);
  open_priority_.store(highest, std::memory_order_relaxed);
}

void ThreadPool::serve() {
  this_threads_pool = this;
  std::unique_lock guard(lock_);
  for (;;) {
    job_posted_.wait(guard, [this] { return closing_ || !jobs_.empty(); });
    if (closing_) return;
    // The highest priority first, of equals the earliest posted.
    const auto chosen = std::max_element(jobs_.begin(), jobs_.end(),
                                         [](const Job* a, const Job* b) { return a->priority < b->priority; });
    Job* job = *chosen;
    if (--job->open == 0) {
      jobs_.erase(chosen);
      noteOpenPriority();
    }
    ++job->active;
    guard.unlock();
    bool left_early = false;
    {
      const Priority of_the_job(job->priority);
      // work keeps its tasks' exceptions to itself: forEachTaskOnThreads
      // rethrows them on the thread that posted it.
      left_early = (*job->work)(true);
    }
    guard.lock();
    // A helper that left early makes room for another while tasks may be
    // left.
    if (left_early && !job->closed && job->open++ == 0) {
      jobs_.push_back(job);
      noteOpenPriority();
    }
    if (--job->active == 0) helper_left_.notify_all();
  }
}

void ThreadPool::runShared(const std::function<bool(bool)>& work, std::size_t helpers) {
  Job job{&work, this_threads_priority, false, std::min<std::size_t>(helpers, workers_.threads.size()), 0};
  if (job.open > 0) {
    {
      const std::lock_guard guard(lock_);
      jobs_.push_back(&job);
      noteOpenPriority();
    }
    job_posted_.notify_all();
  }
  work(false);
  // Every task is taken once this thread's call returns: a helper that has
  // not joined yet would find none, so none may join any more.
  std::unique_lock guard(lock_);
  job.closed = true;
  const auto posted = std::find(jobs_.begin(), jobs_.end(), &job);
  if (posted != jobs_.end()) {
    jobs_.erase(posted);
    noteOpenPriority();
  }
  helper_left_.wait(guard, [&] { return job.active == 0; });
}

}  // namespace netsize
