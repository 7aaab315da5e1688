// Threads that are joined however the function that started them ends, so
// that none outlives the state it works on (what std::jthread does, where
// the standard library has it).
//
//   netsize::JoiningThreads helpers;
//   helpers.threads.emplace_back([&] { ... });
//   ...   // joined here, also when an exception leaves the scope
#pragma once

#include <thread>
#include <vector>

namespace netsize {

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

}  // namespace netsize
