// Threads that several pieces of parallel work share: while a ThreadPool
// lives, every forEachTaskOnThreads call made on the thread that created it,
// or on one of the pool's threads, hands its tasks to the pool's threads
// rather than starting threads of its own. So work that runs side by side
// (a summary's lists and its predictive check, say) and work nested in it
// take whichever threads are free, and no piece waits for threads that
// another piece holds idle.
//
//   netsize::ThreadPool pool(15);            // 14 threads and this one
//   netsize::forEachTaskOnThreads(2, 2, [&](std::size_t part) {
//     const netsize::ThreadPool::Priority first(part == 0 ? 1 : 0);
//     ...  // forEachTaskOnThreads(n, 15, ...) shares the 15, part 0's first
//   });
//
// Which thread runs which task changes nothing a task computes (each
// writes its own place), so the results are those without the pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "system/joining_threads.h"

namespace netsize {

class ThreadPool {
 public:
  // threads - 1 threads of the pool's own (fewer when some cannot start)
  // and the creating thread.
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // How many threads work: the pool's own and the creating one.
  unsigned threads() const { return static_cast<unsigned>(workers_.threads.size()) + 1; }

  // While it lives, the tasks this thread hands the pool, and those their
  // tasks hand it in turn, go before those of a lower priority (0 unless
  // set): a free thread takes the highest, and a thread helping with
  // lower ones leaves them between two tasks when higher ones wait.
  class Priority {
   public:
    explicit Priority(int priority);
    ~Priority();
    Priority(const Priority&) = delete;
    Priority& operator=(const Priority&) = delete;

   private:
    int previous_;
  };

  // Runs work(false) on this thread and work(true) on up to `helpers` of
  // the pool's threads that are free or become free before this thread's
  // call returns; returns once every call has. work takes its tasks from a
  // shared counter, so a call may find none left. A helper's call may leave
  // early, when leaveForHigherPriority() says so, and returns true then:
  // another helper may take its place.
  void runShared(const std::function<bool(bool helper)>& work, std::size_t helpers);

  // Whether a helper should leave the work it helps with: work of a higher
  // priority waits for threads.
  bool leaveForHigherPriority() const;

  // The pool this thread works for, or null.
  static ThreadPool* current();

 private:
  struct Job {
    const std::function<bool(bool)>* work;
    int priority;
    bool closed;         // the posting thread's call has returned
    std::size_t open;    // helpers that may still join
    std::size_t active;  // helpers in work()
  };
  void serve();
  // The highest priority of a job with room for a helper; lock_ held.
  void noteOpenPriority();

  std::mutex lock_;
  std::condition_variable job_posted_;
  std::condition_variable helper_left_;
  std::vector<Job*> jobs_;  // with room for helpers, in the order posted
  std::atomic<int> open_priority_;
  bool closing_ = false;
  ThreadPool* previous_;  // the creating thread's pool before this one
  JoiningThreads workers_;
};

}  // namespace netsize
