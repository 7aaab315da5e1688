/*
 * Formats durations, rates and progress text, and decides when they are written. A ProgressLine
 * carries the state between calls: startProgressLine sets the clock and the starting count,
 * showProgress redraws or, with no output stream, hands over to the once-only run-time notice, and
 * finishProgressLine ends the line. Rates are taken over the work done since the start, so
 * restored work does not make a run look faster than it is.
 */
#include "system/progress.h"

#include <cmath>

namespace netsize {
namespace {

std::string formatDuration(double seconds) {
  // Rounded up, so 0.2 seconds left shows as 0:00:01 rather than 0:00:00; 3661.2 becomes 3662 and
  // shows as 1:01:02.
  const auto whole = static_cast<long long>(std::ceil(seconds));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return buf;
}

// Whole numbers per second as they are; a slow rate (a replicate every few
// seconds) keeps three digits rather than showing 0.
std::string formatRate(double rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, rate >= 100 ? "%.0f" : "%.3g", rate);
  return buf;
}

}  // namespace

std::string formatRoughDuration(double seconds) {
  char buf[64];
  // The larger unit starts at one and a half of it: 89 stays "89 seconds", while 5400 becomes "1.5
  // hours".
  if (seconds < 90) {
    std::snprintf(buf, sizeof buf, "%.0f seconds", seconds);
  } else if (seconds < 90 * 60) {
    std::snprintf(buf, sizeof buf, "%.0f minutes", seconds / 60);
  } else {
    std::snprintf(buf, sizeof buf, "%.2g hours", seconds / 3600);
  }
  return buf;
}

std::string formatRunTimeNotice(std::int64_t done, std::int64_t total, double elapsed_seconds,
                                std::int64_t done_at_start, const char* unit, const std::string& hint) {
  // Needs done above done_at_start and a positive elapsed time, or the divisions here and below
  // have no finite result; noticeRunTime checks the count before it calls.
  const double rate = static_cast<double>(done - done_at_start) / elapsed_seconds;
  std::string text = "netsize: this run is expected to take about " +
                     formatDuration(static_cast<double>(total - done) / rate) + " more (" + formatRate(rate) + " " +
                     unit + "/s)";
  if (!hint.empty()) text += "; " + hint;
  return text + "\n";
}

std::string formatProgressLine(std::int64_t done, std::int64_t total, double elapsed_seconds,
                               std::int64_t done_at_start, const char* unit) {
  char buf[160];
  // A total of zero counts as complete and shows 100%, which also avoids dividing by zero.
  const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  std::snprintf(buf, sizeof buf, "%5.1f%% of %lld %s", share * 100, static_cast<long long>(total), unit);
  std::string line = buf;
  if (done > done_at_start && elapsed_seconds > 0) {
    const double rate = static_cast<double>(done - done_at_start) / elapsed_seconds;
    std::snprintf(buf, sizeof buf, ", %s %s/s, %s left", formatRate(rate).c_str(), unit,
                  formatDuration(static_cast<double>(total - done) / rate).c_str());
    line += buf;
  }
  return line;
}

ProgressLine startProgressLine(std::int64_t total, std::FILE* out, std::int64_t done_at_start) {
  ProgressLine line;
  line.out = out;
  line.total = total;
  line.done_at_start = done_at_start;
  line.start = ProgressClock::now();
  return line;
}

namespace {

void noticeRunTime(ProgressLine& line, std::int64_t done, ProgressClock::time_point now) {
  if (line.notice_out == nullptr || line.notice_decided || now - line.start < kRunTimeNoticeAfter) return;
  // Returns without deciding, so a run that has finished nothing yet is looked at again on the
  // next tick.
  if (done <= line.done_at_start || done >= line.total) return;
  // Set before the time left is tested: one estimate settles the matter, and a run judged short
  // gets no notice later even if it slows down.
  line.notice_decided = true;
  const double elapsed = std::chrono::duration<double>(now - line.start).count();
  // With 100 of 1000 done in 2 seconds from a start at 0, this is 900 * 2 / 100 = 18 seconds,
  // above the limit of 5, so the notice is written.
  const double left = static_cast<double>(line.total - done) * elapsed / static_cast<double>(done - line.done_at_start);
  if (left <= std::chrono::duration<double>(kRunTimeNoticeAbove).count()) return;
  const std::string text = formatRunTimeNotice(done, line.total, elapsed, line.done_at_start, line.unit, line.notice_hint);
  std::fputs(text.c_str(), line.notice_out);
  std::fflush(line.notice_out);
}

}  // namespace

void showProgress(ProgressLine& line, std::int64_t done, ProgressClock::time_point now) {
  if (line.out == nullptr) {
    noticeRunTime(line, done, now);
    return;
  }
  // The last update is always drawn, so a finished run shows 100%.
  if (line.shown && done < line.total && now - line.last_shown < kProgressInterval) return;
  const double elapsed = std::chrono::duration<double>(now - line.start).count();
  const std::string text = formatProgressLine(done, line.total, elapsed, line.done_at_start, line.unit);
  // The carriage return does not erase the old line: going from 50 characters to 47 needs 3 blanks
  // to cover its tail.
  const std::size_t blanks = line.width > text.size() ? line.width - text.size() : 0;
  std::fprintf(line.out, "\r%s%*s", text.c_str(), static_cast<int>(blanks), "");
  std::fflush(line.out);
  line.width = text.size();
  line.last_shown = now;
  line.shown = true;
}

void finishProgressLine(ProgressLine& line) {
  // Nothing was drawn, or the line has already been ended, so a second call adds no empty line.
  if (line.out == nullptr || !line.shown) return;
  std::fputc('\n', line.out);
  std::fflush(line.out);
  line.shown = false;
  line.width = 0;
}

}  // namespace netsize
