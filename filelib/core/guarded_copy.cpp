// guarded_copy.cpp - the copy out of a map that a truncation of the file
// cannot kill (mapping.h).
//
// The SIGBUS handler is installed once, at the first copy, and stays.  A
// copy sets its thread's guard (a jump point and the source range) for the
// time of the memcpy; a fault inside the range jumps back and the copy
// fails.  Any other SIGBUS (of another thread, of another address, or
// sent) goes to the handler found at installation, or, where that was the
// default, ends the process as the default would.  The handler runs with
// SIGBUS unblocked (SA_NODEFER), so that jumping out of it needs no signal
// mask restored: the copy costs no system call.
#include <signal.h>
#include <setjmp.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "filelib/core/mapping.h"

namespace {

struct Guard {
  sigjmp_buf jump;
  const unsigned char *from;
  std::size_t n;
};

// Volatile, and fenced around the copy: the compiler must neither drop the
// stores as dead nor move the copy's loads out from between them.
thread_local Guard *volatile guard = nullptr;
struct sigaction previous;
bool installed = false;

void passOn(int sig, siginfo_t *info, void *context) {
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(sig, info, context);
    return;
  }
  if (previous.sa_handler == SIG_IGN) return;
  if (previous.sa_handler != SIG_DFL) {
    previous.sa_handler(sig);
    return;
  }
  // The default: end the process by the same signal.  A fault repeats at
  // the return and a sent signal is delivered again, now to the default.
  signal(sig, SIG_DFL);
  raise(sig);
}

void onBus(int sig, siginfo_t *info, void *context) {
  Guard *g = guard;
  if (g != nullptr && info != nullptr) {
    auto *at = static_cast<const unsigned char *>(info->si_addr);
    if (at >= g->from && at < g->from + g->n) {
      guard = nullptr;
      siglongjmp(g->jump, 1);
    }
  }
  passOn(sig, info, context);
}

void install() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = onBus;
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  installed = sigaction(SIGBUS, &action, &previous) == 0;
}

}  // namespace

namespace tf::mapping {

bool guardReady() {
  static std::once_flag once;
  std::call_once(once, install);
  return installed;
}

bool guardedCopy(void *to, const void *from, std::size_t n) {
  if (!guardReady()) return false;
  Guard g;
  g.from = static_cast<const unsigned char *>(from);
  g.n = n;
  if (sigsetjmp(g.jump, 0) != 0) return false;
  guard = &g;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guard = nullptr;
  return true;
}

}  // namespace tf::mapping
