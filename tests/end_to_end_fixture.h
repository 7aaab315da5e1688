// What the end-to-end tests of the executable share: the run they start
// from and a fixture that gives each test a directory of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace netsize::end_to_end {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kBuiltWithSanitizer = true;
#else
inline constexpr bool kBuiltWithSanitizer = false;
#endif

// A cross build runs netsize under an emulator, which starts threads,
// maps memory and meets closed pipes itself, before netsize can: limits,
// pipes and timings are tested natively only.
inline const bool kUnderEmulator = !std::vector<std::string>{NETSIZE_TEST_EMULATOR}.empty();

inline const std::vector<std::string> kReducedRunArgs = {"--candidates", "320", "--surveys", "1000"};

// A run small enough for the slow reference engine that still accepts a
// few candidates (7 of 128, total weight 58).
inline const std::vector<std::string> kSmallRun = {"--candidates", "128", "--surveys", "500"};

inline std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class EndToEnd : public ::testing::Test {
 public:
  void SetUp() override { dir = makeDirectory(); }
  void TearDown() override {
    for (const fs::path& d : directories) fs::remove_all(d);
  }

  fs::path makeDirectory() {
    std::string pattern = (fs::temp_directory_path() / "netsize-e2e-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    directories.push_back(pattern);
    return pattern;
  }
  static std::vector<std::string> entries(const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir;
  std::vector<fs::path> directories;
};

inline void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, mode);
}

// A shell that runs a command first (a limit, a redirection), then becomes
// netsize with its arguments.
inline std::vector<std::string> underShell(const std::string& first) {
  return {"/bin/bash", "-c", first + "; exec \"$0\" \"$@\""};
}

}  // namespace netsize::end_to_end
