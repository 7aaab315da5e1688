#include "netsize/progress.h"

#include <gtest/gtest.h>

namespace netsize {
namespace {

TEST(ProgressLine, ShareRateAndTimeLeft) {
  EXPECT_EQ(formatProgressLine(0, 100'000, 0.0), "  0.0% of 100000 candidates");
  // 25,000 in 10 s is 2,500/s; the other 75,000 take 30 s.
  EXPECT_EQ(formatProgressLine(25'000, 100'000, 10.0), " 25.0% of 100000 candidates, 2500 candidates/s, 0:00:30 left");
  EXPECT_EQ(formatProgressLine(1, 100'000, 1.0), "  0.0% of 100000 candidates, 1 candidates/s, 27:46:39 left");
  EXPECT_EQ(formatProgressLine(320, 320, 2.0), "100.0% of 320 candidates, 160 candidates/s, 0:00:00 left");
  // Resumed with 60,000 done: the rate is that of the 20,000 weighed since.
  EXPECT_EQ(formatProgressLine(80'000, 100'000, 10.0, 60'000),
            " 80.0% of 100000 candidates, 2000 candidates/s, 0:00:10 left");
  EXPECT_EQ(formatProgressLine(60'000, 100'000, 10.0, 60'000), " 60.0% of 100000 candidates");
}

std::string readBack(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(ProgressLine, AtMostOneUpdatePerIntervalButAlwaysTheLast) {
  std::FILE* file = std::tmpfile();
  ProgressLine line = startProgressLine(100, file);
  const ProgressClock::time_point t0 = line.start;
  showProgress(line, 10, t0 + std::chrono::milliseconds(250));
  showProgress(line, 11, t0 + std::chrono::milliseconds(300));  // too soon: not drawn
  showProgress(line, 40, t0 + std::chrono::milliseconds(450));
  showProgress(line, 100, t0 + std::chrono::milliseconds(460));  // complete: drawn at once
  finishProgressLine(line);
  const std::string text = readBack(file);
  std::fclose(file);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3);
  EXPECT_EQ(text.find(" 11.0%"), std::string::npos);
  EXPECT_NE(text.find("\r 10.0% of 100 candidates"), std::string::npos);
  EXPECT_NE(text.find("\r 40.0% of 100 candidates"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 1), "\n");
  EXPECT_NE(text.find("\r100.0% of 100 candidates"), std::string::npos);
}

TEST(ProgressLine, ShorterLineBlanksOutTheLongerOne) {
  std::FILE* file = std::tmpfile();
  ProgressLine line = startProgressLine(1000, file);
  showProgress(line, 500, line.start + std::chrono::seconds(1));
  const std::size_t long_width = line.width;
  showProgress(line, 999, line.start + std::chrono::seconds(1000));  // slower rate: shorter text
  const std::string text = readBack(file);
  std::fclose(file);
  const std::string last = text.substr(text.rfind('\r') + 1);
  EXPECT_EQ(last.size(), long_width);
}

}  // namespace
}  // namespace netsize
