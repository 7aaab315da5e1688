#include "system/joining_threads.h"
#include "system/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace netsize {
namespace {

// A thread's State is made once, inside the task's error handling: when a
// helper thread cannot make it (memory, say), the task fails with that
// error, which reaches the caller, rather than ending the process; every
// other task still runs, on threads that could.
TEST(ThreadsWithState, AStateThatCannotBeMadeFailsItsTaskOnly) {
  static std::atomic<int> made{0};
  static std::atomic<bool> helper_failed{false};
  static std::thread::id caller;
  // The first State a helper thread makes fails.
  struct Buffers {
    Buffers() {
      ++made;
      if (std::this_thread::get_id() != caller && !helper_failed.exchange(true)) throw std::bad_alloc();
    }
  };
  caller = std::this_thread::get_id();
  for (const unsigned threads : {1u, 4u}) {
    made = 0;
    helper_failed = false;
    std::vector<std::atomic<int>> runs(16);
    bool failed = false;
    try {
      // Tasks long enough that the helpers take some.
      forEachTaskOnThreadsWithState<Buffers>(runs.size(), threads, [&](std::size_t t, Buffers&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++runs[t];
      });
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    int ran = 0;
    for (const std::atomic<int>& r : runs) ran += r;
    // The failing thread makes its State again for its next task: one task
    // lost, each thread's State made once more at most.
    EXPECT_EQ(failed, threads > 1) << threads;
    EXPECT_EQ(ran, threads > 1 ? 15 : 16) << threads;
    EXPECT_LE(made.load(), static_cast<int>(threads) + 1) << threads;
  }
}

// Work nested in a pool's tasks shares the pool's threads: every task runs
// once, on no more threads than the pool has, and a task's exception
// reaches the thread that handed the tasks out, however deep.
TEST(ThreadPool, NestedTasksRunOnceOnThePoolsThreads) {
  for (const unsigned threads : {1u, 2u, 5u}) {
    ThreadPool pool(threads);
    std::vector<std::atomic<int>> runs(3 * 40);
    std::mutex seen_lock;
    std::vector<std::thread::id> seen;
    forEachTaskOnThreads(3, 3, [&](std::size_t part) {
      forEachTaskOnThreads(40, 15, [&](std::size_t t) {
        {
          const std::lock_guard guard(seen_lock);
          if (std::find(seen.begin(), seen.end(), std::this_thread::get_id()) == seen.end()) {
            seen.push_back(std::this_thread::get_id());
          }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++runs[part * 40 + t];
      });
    });
    for (const std::atomic<int>& r : runs) EXPECT_EQ(r.load(), 1) << threads;
    EXPECT_LE(seen.size(), threads);
    EXPECT_THROW(forEachTaskOnThreads(2, 2,
                                      [&](std::size_t part) {
                                        forEachTaskOnThreads(8, 8, [&](std::size_t t) {
                                          if (part == 1 && t == 5) throw std::runtime_error("task 5");
                                        });
                                      }),
                 std::runtime_error);
  }
}

// Threads helping with work of a low priority leave it for work of a higher
// one between two tasks: the high-priority tasks, handed out while the
// low ones keep every thread busy, get helpers before the low ones end.
TEST(ThreadPool, HigherPriorityWorkTakesTheThreadsFirst) {
  ThreadPool pool(4);
  std::atomic<bool> low_running{false};
  std::atomic<int> low_left{200};
  std::atomic<int> high_helped{0};
  int low_left_when_high_ended = 0;
  forEachTaskOnThreads(2, 2, [&](std::size_t part) {
    if (part == 0) {
      forEachTaskOnThreads(200, 4, [&](std::size_t) {
        low_running = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --low_left;
      });
      return;
    }
    while (!low_running) std::this_thread::yield();
    const ThreadPool::Priority first(1);
    const std::thread::id me = std::this_thread::get_id();
    forEachTaskOnThreads(40, 4, [&](std::size_t) {
      if (std::this_thread::get_id() != me) ++high_helped;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    low_left_when_high_ended = low_left.load();
  });
  EXPECT_GT(high_helped.load(), 0);
  EXPECT_GT(low_left_when_high_ended, 0);
}

}  // namespace
}  // namespace netsize
