// The fatal stop: the program's end with status 2, and, while a library
// call runs, an exception that leaves the worker threads and reaches the
// caller as an error, so that the caller's process lives on.
#include <gtest/gtest.h>

#include <string>

#include "system/joining_threads.h"
#include "netsize/netsize.h"
#include "system/panic.h"

namespace netsize {
namespace {

TEST(Panic, EndsTheProgramWithStatusTwoWhenNoLibraryCallRuns) {
  EXPECT_EXIT(panic("an impossible state"), ::testing::ExitedWithCode(kPanicExitStatus),
              "^panic: an impossible state\n$");
  {
    const PanicsThrow during_a_call;
  }
  // A guard that has ended leaves the program's behaviour as it was.
  EXPECT_EXIT(panic("after a call"), ::testing::ExitedWithCode(kPanicExitStatus), "^panic: after a call\n$");
}

TEST(Panic, ThrowsFromAWorkerThreadWhileALibraryCallRuns) {
  const PanicsThrow during_a_call;
  try {
    forEachTaskOnThreads(16, 4, [](std::size_t task) {
      if (task == 11) panic("task 11 went wrong", "diagnostic line\n");
    });
    ADD_FAILURE() << "no panic came out of the threads";
  } catch (const PanicStop& e) {
    EXPECT_STREQ(e.what(), "panic: task 11 went wrong");
    EXPECT_EQ(e.diagnostic(), "diagnostic line\n");
  }
}

TEST(Panic, ReachesTheLibrarysCallerAsAnErrorOfStatusTwo) {
  api::Settings s;
  s.survey.counts = {5, 3, 1, 1};
  s.candidates = 200'000;
  api::Callbacks faulty;
  faulty.on_progress = [](std::int64_t, std::int64_t) { panic("a fault during the run"); };
  for (int call = 0; call < 2; ++call) {  // and the library works on after one
    try {
      api::estimate(s, faulty);
      ADD_FAILURE() << "the run ended without its panic";
    } catch (const api::Error& e) {
      EXPECT_EQ(e.exit_status(), kPanicExitStatus);
      EXPECT_STREQ(e.what(), "panic: a fault during the run");
    }
  }
  s.candidates = 320;
  EXPECT_EQ(api::estimate(s).shares.size(), 8u);
}

}  // namespace
}  // namespace netsize
