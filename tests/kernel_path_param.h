// Kernel paths as test parameters: tests named by the path, and the path's
// name where gtest prints a parameter.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/fast_engine.h"

namespace netsize {

inline void PrintTo(const KernelPath& path, std::ostream* os) { *os << path.name; }

namespace testing {

inline std::string kernelPathName(const ::testing::TestParamInfo<KernelPath>& path_info) {
  return std::string(path_info.param.name);
}

inline auto everyKernelPath() { return ::testing::ValuesIn(kernelPaths().begin(), kernelPaths().end()); }

}  // namespace testing
}  // namespace netsize
