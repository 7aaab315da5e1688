// Threads that are joined however the function that started them ends, so
// that none outlives the state it works on (what std::jthread does, where
// the standard library has it).
//
//   netsize::JoiningThreads helpers;
//   helpers.threads.emplace_back([&] { ... });
//   ...   // joined here, also when an exception leaves the scope
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace netsize {

namespace detail {
// Runs work(false) on this thread and work(true) on up to `helpers` threads
// of the pool this thread works for (thread_pool.h); false, with nothing
// run, when it works for none.
bool runOnCurrentPool(const std::function<bool(bool helper)>& work, std::size_t helpers);
// Whether a pool's thread should leave the tasks it helps with for others.
bool helperShouldLeave();
}  // namespace detail

struct JoiningThreads {
  std::vector<std::thread> threads;

  JoiningThreads() = default;
  JoiningThreads(const JoiningThreads&) = delete;
  JoiningThreads& operator=(const JoiningThreads&) = delete;
  ~JoiningThreads() { joinAll(); }

  void joinAll() {
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
  }
};

// Calls task(0, state) to task(count - 1, state), each once, on up to
// `threads` threads (the calling one included; 0 counts as 1), every thread
// taking the next task not yet taken and passing the State it made for its
// first task (memory a thread reuses from task to task, say). Whatever a
// task computes must go to its own place, so the results do not depend on
// the threads. A task's exception, or its State's on the way to it, is
// rethrown once every thread is joined (the first task's first); when a
// thread cannot start, the others take its tasks.
template <class State, class Task>
void forEachTaskOnThreadsWithState(std::size_t count, unsigned threads, const Task& task) {
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> next{0};
  // A pool's helper (thread_pool.h) may leave between two tasks for work
  // that goes first; true then.
  const auto work = [&](bool helper) {
    std::optional<State> state;
    for (std::size_t t = next++; t < count; t = next++) {
      try {
        if (!state) state.emplace();
        task(t, *state);
      } catch (...) {
        failures[t] = std::current_exception();
      }
      if (helper && detail::helperShouldLeave()) return true;
    }
    return false;
  };
  const std::size_t wanted = std::min<std::size_t>(std::max(threads, 1u), std::max<std::size_t>(count, 1)) - 1;
  if (wanted == 0 || !detail::runOnCurrentPool(work, wanted)) {
    JoiningThreads helpers;
    helpers.threads.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
      try {
        helpers.threads.emplace_back(work, false);
      } catch (const std::system_error&) {
        break;
      }
    }
    work(false);
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// The same without a thread's State: task(t) for each t.
template <class Task>
void forEachTaskOnThreads(std::size_t count, unsigned threads, const Task& task) {
  struct NoState {};
  forEachTaskOnThreadsWithState<NoState>(count, threads, [&task](std::size_t t, NoState&) { task(t); });
}

// Runs work on a thread of its own and calls watch on the calling thread
// every period until work has ended, so that the calling thread stays free
// to answer (a signal, a caller's stop) while work takes seconds. When no
// thread can start, work runs here and watch is not called. An exception of
// work is rethrown here once its thread is joined.
template <class Work, class Watch>
void runWatched(const Work& work, std::chrono::milliseconds period, const Watch& watch) {
  std::exception_ptr failure;
  std::mutex m;
  std::condition_variable done_changed;
  bool done = false;
  const auto run = [&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(m);
    done = true;
    done_changed.notify_all();
  };
  {
    JoiningThreads worker;
    try {
      worker.threads.emplace_back(run);
    } catch (const std::system_error&) {
      run();
    }
    std::unique_lock lock(m);
    while (!done_changed.wait_for(lock, period, [&] { return done; })) {
      lock.unlock();
      watch();
      lock.lock();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace netsize
