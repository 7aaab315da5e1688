#include "system/joining_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <new>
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

}  // namespace
}  // namespace netsize
