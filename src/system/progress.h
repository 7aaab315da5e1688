// The progress line on standard error while a run is under way.
//
//   netsize::ProgressLine line = netsize::startProgressLine(candidates, stderr);
//   control.on_tick = [&](std::int64_t done) { netsize::showProgress(line, done); };
//   ... run ...
//   netsize::finishProgressLine(line);
//
// The line is redrawn in place (carriage return) at most every
// kProgressInterval, whatever the caller's tick rate, and it is written by
// the caller's thread only, so the workers never wait for the terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace netsize {

inline constexpr std::chrono::milliseconds kProgressInterval{200};

// Without a progress line (standard error is not a terminal), a run still
// says once how long it is expected to take: when kRunTimeNoticeAfter has
// passed, if more than kRunTimeNoticeAbove is left.
inline constexpr std::chrono::seconds kRunTimeNoticeAfter{1};
inline constexpr std::chrono::seconds kRunTimeNoticeAbove{5};

// "  37.5% of 100000 candidates, 4210 candidates/s, 0:00:14 left"; the rate
// and the time left are left out while nothing is done yet. The rate counts
// only what was done since the line started: done_at_start candidates were
// already done then (restored from a checkpoint, say). unit names what is
// counted.
std::string formatProgressLine(std::int64_t done, std::int64_t total, double elapsed_seconds,
                               std::int64_t done_at_start = 0, const char* unit = "candidates");

using ProgressClock = std::chrono::steady_clock;

struct ProgressLine {
  std::FILE* out = nullptr;  // null: progress is off and nothing is written
  std::int64_t total = 0;
  std::int64_t done_at_start = 0;
  ProgressClock::time_point start;
  ProgressClock::time_point last_shown;
  bool shown = false;
  std::size_t width = 0;  // of the line on screen, to blank out a longer one
  const char* unit = "candidates";
  // The once-only notice of the time left, written when out is null.
  std::FILE* notice_out = nullptr;
  std::string notice_hint;  // what would be faster, added to the notice
  bool notice_decided = false;
};

// "netsize: this run is expected to take about 0:01:40 more (2500
// candidates/s)", then "; " and hint when there is one.
std::string formatRunTimeNotice(std::int64_t done, std::int64_t total, double elapsed_seconds,
                                std::int64_t done_at_start, const char* unit, const std::string& hint);

// "40 seconds", "22 minutes", "3.5 hours": a rough duration in words.
std::string formatRoughDuration(double seconds);

ProgressLine startProgressLine(std::int64_t total, std::FILE* out, std::int64_t done_at_start = 0);

// Redraws the line when kProgressInterval has passed since it was last
// drawn, or when the run is complete; with no line, writes the run-time
// notice once it is due.
void showProgress(ProgressLine& line, std::int64_t done, ProgressClock::time_point now = ProgressClock::now());

// Ends the line with a newline, so what follows starts on a fresh line.
void finishProgressLine(ProgressLine& line);

}  // namespace netsize
