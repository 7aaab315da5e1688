#include "system/progress.h"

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
  // A replicate every 25 s is a rate, not 0.
  EXPECT_EQ(formatProgressLine(1, 200, 25.0, 0, "replicates"), "  0.5% of 200 replicates, 0.04 replicates/s, 1:22:55 left");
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
  showProgress(line, 500, line.start + std::chrono::milliseconds(10));
  const std::size_t long_width = line.width;
  showProgress(line, 999, line.start + std::chrono::seconds(1));  // slower rate: shorter text
  const std::string text = readBack(file);
  std::fclose(file);
  const std::string last = text.substr(text.rfind('\r') + 1);
  EXPECT_EQ(last.size(), long_width);
}

// Off a terminal: no line, but once it is clear, one notice of the time
// left, and none for a run about to end.
TEST(ProgressLine, QuietRunSaysOnceHowLongItTakes) {
  const struct {
    std::int64_t done_at_1s;
    std::string notice;
  } cases[] = {
      {100, "netsize: this run is expected to take about 0:00:09 more (100 candidates/s); try X\n"},
      {500, ""},  // 5 s left: no notice
  };
  for (const auto& c : cases) {
    std::FILE* file = std::tmpfile();
    ProgressLine line = startProgressLine(1000, nullptr);
    line.notice_out = file;
    line.notice_hint = "try X";
    showProgress(line, 10, line.start + std::chrono::milliseconds(500));  // too early to tell
    showProgress(line, c.done_at_1s, line.start + std::chrono::seconds(1));
    showProgress(line, c.done_at_1s + 10, line.start + std::chrono::seconds(2));
    finishProgressLine(line);
    EXPECT_EQ(readBack(file), c.notice) << c.done_at_1s;
    std::fclose(file);
  }
}

TEST(ProgressLine, RoughDurations) {
  EXPECT_EQ(formatRoughDuration(42), "42 seconds");
  EXPECT_EQ(formatRoughDuration(1800), "30 minutes");
  EXPECT_EQ(formatRoughDuration(4 * 3600 + 9 * 60), "4.2 hours");
}

}  // namespace
}  // namespace netsize
