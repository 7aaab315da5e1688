// Runs a function in a forked child and captures what it writes, for tests
// of the fatal stop that must see standard output as well as standard error.
#pragma once

#include <functional>
#include <string>

namespace netsize::testing {

struct ChildResult {
  int exit_status;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

ChildResult runInChild(const std::function<void()>& body);

}  // namespace netsize::testing
