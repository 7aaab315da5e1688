#include "system/interrupt.h"

#include <csignal>
#include <initializer_list>

namespace netsize {
namespace {

// A signal handler can reach nothing but globals, so these two are the
// program's only mutable globals. Both are lock-free atomics, which a
// handler may write.
std::atomic<bool> interrupt_requested{false};
std::atomic<int> interrupt_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void recordInterrupt(int signo) {
  int none = 0;
  interrupt_signal.compare_exchange_strong(none, signo);
  interrupt_requested.store(true);
}

}  // namespace

void catchInterrupts() {
  struct sigaction action {};
  action.sa_handler = recordInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) sigaction(signo, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

const std::atomic<bool>& interruptRequested() { return interrupt_requested; }

int interruptSignal() { return interrupt_signal.load(); }

int interruptExitStatus() { return 128 + interruptSignal(); }

void forwardInterrupt(int signo) { recordInterrupt(signo); }

}  // namespace netsize
