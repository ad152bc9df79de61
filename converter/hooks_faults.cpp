// hooks_faults.cpp - the hooks of the test build `renovo_faults`, which is
// renovo with the file library's fault seam opened to the environment:
//
//   RENOVO_FAIL=OP:N    the N-th call (from 1) of OP fails; OP is "any" (all
//                       operations counted together) or one of alloc, open,
//                       create, read, write, seek, close, delete, rename,
//                       link, sync, stat, list (directory listings), chmod,
//                       lock, map (read-only maps of a file).  "OP:N+" fails that call and every
//                       later one of OP.  Allocations of the memory checker
//                       count as alloc calls.
//   RENOVO_PAUSE=POINT  at the named point of the run (hooks.h) the process
//                       stops itself with SIGSTOP, so that a test can look at
//                       the directory and kill it there.
//   RENOVO_COUNT=1      at exit, print the seam's call counts on stderr.
//   RENOVO_NOLINK=1     hard links fail with EPERM, as on a file system
//                       that has none.
//   RENOVO_RECORDS=general  every listing goes through the record
//                       structures, none by the record plan (record_plan.h),
//                       so that a test can compare the two ways' files.
//
// With RENOVO_FAIL or RENOVO_COUNT set, the count line is printed at exit:
//   renovo_faults: seam calls=N fired=0|1 alloc=.. open=.. ... stat=..
#include <errno.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "converter/hooks.h"
#include "converter/record_plan.h"
#include "drmd/drmd.h"
#include "filelib/core/seam.h"

namespace renovo::hooks {

namespace {

namespace seam = tf::seam;

constexpr const char *kOpNames[seam::kOpCount] = {
    "alloc",  "open", "create", "read", "write", "seek",  "close", "delete",
    "rename", "link", "sync",   "stat", "list",  "chmod", "lock",  "map"};

const char *pausePoint = nullptr;

void printCounts() {
  std::fprintf(stderr, "renovo_faults: seam calls=%lu fired=%d", seam::totalCalls(),
               seam::fired() ? 1 : 0);
  for (int op = 0; op < seam::kOpCount; ++op)
    std::fprintf(stderr, " %s=%lu", kOpNames[op], seam::calls(static_cast<seam::Op>(op)));
  std::fprintf(stderr, "\n");
}

bool checkerAllocFails() { return seam::shouldFail(seam::kAlloc); }

int noLink(const char *, const char *) {
  errno = EPERM;
  return -1;
}

// Arms the seam from "OP:N" or "OP:N+"; false when the text is not one.
bool arm(const char *setting) {
  const char *colon = std::strchr(setting, ':');
  if (colon == nullptr) return false;
  std::string op(setting, static_cast<std::size_t>(colon - setting));
  char *end = nullptr;
  unsigned long n = std::strtoul(colon + 1, &end, 10);
  bool persist = *end == '+';
  if (end == colon + 1 || n == 0 || *(end + (persist ? 1 : 0)) != '\0') return false;
  if (op == "any") {
    seam::failAnyAt(n, persist);
    return true;
  }
  for (int i = 0; i < seam::kOpCount; ++i) {
    if (op == kOpNames[i]) {
      seam::failAt(static_cast<seam::Op>(i), n, persist);
      return true;
    }
  }
  return false;
}

}  // namespace

void start() {
  seam::reset();
  drmd::setAllocFailHook(checkerAllocFails);
  const char *fail = std::getenv("RENOVO_FAIL");
  if (fail != nullptr && !arm(fail)) {
    std::fprintf(stderr, "renovo_faults: RENOVO_FAIL=\"%s\" is not OP:N or OP:N+\n", fail);
    std::exit(2);
  }
  pausePoint = std::getenv("RENOVO_PAUSE");
  if (std::getenv("RENOVO_NOLINK") != nullptr) seam::sys.link = noLink;
  const char *records = std::getenv("RENOVO_RECORDS");
  GeneralRecordPathOnly = records != nullptr && std::strcmp(records, "general") == 0;
  if (fail != nullptr || std::getenv("RENOVO_COUNT") != nullptr) std::atexit(printCounts);
}

void point(const char *name) {
  if (pausePoint != nullptr && std::strcmp(pausePoint, name) == 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "renovo_faults: paused at %s\n", name);
    raise(SIGSTOP);
  }
}

}  // namespace renovo::hooks
