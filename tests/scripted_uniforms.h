// A random source that returns a fixed list of uniform numbers and counts
// how many were taken, so a test checks both the value and the draws used.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace netsize::testing {

struct ScriptedUniforms {
  std::vector<double> values;
  std::size_t taken = 0;
};

inline double nextUniform(ScriptedUniforms& s) {
  if (s.taken >= s.values.size()) throw std::out_of_range("script ran out of uniform numbers");
  return s.values[s.taken++];
}

}  // namespace netsize::testing
